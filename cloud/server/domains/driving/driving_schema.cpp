#include "cloud/server/domains/driving/driving.h"

namespace norvale::server::driving {

void AddDrivingSchema(store::Schema& schema) {
    // Pairs are kept unique by the routes, with a French refusal, rather than
    // by an index: associations carried over from elsewhere may tie one OMSI
    // bus to two vehicles, and the engine then asks the driver to choose.
    // One open service per driver and per vehicle is the lock the whole
    // driving domain relies on, so the database enforces it as well.
    schema.Add("conduite", {{1, R"sql(
CREATE TABLE associations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  compte_id INTEGER REFERENCES comptes (id) ON DELETE CASCADE,
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id) ON DELETE CASCADE,
  numero_omsi TEXT NOT NULL CHECK (numero_omsi <> ''),
  fichier_bus TEXT NOT NULL CHECK (fichier_bus <> ''),
  date_creation INTEGER NOT NULL,
  date_maj INTEGER NOT NULL
);
CREATE UNIQUE INDEX associations_personnelles_vehicule ON associations (compte_id, vehicule_id)
  WHERE compte_id IS NOT NULL;
CREATE INDEX associations_paire ON associations (numero_omsi, fichier_bus);
CREATE TABLE modes_identification (
  compte_id INTEGER PRIMARY KEY REFERENCES comptes (id) ON DELETE CASCADE,
  mode TEXT NOT NULL CHECK (mode IN ('automatique', 'personnel', 'commun')),
  date_maj INTEGER NOT NULL
);
CREATE TABLE services (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  service_id TEXT NOT NULL UNIQUE,
  compte_id INTEGER NOT NULL REFERENCES comptes (id),
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id),
  numero_omsi TEXT NOT NULL,
  fichier_bus TEXT NOT NULL,
  conflit_confirme INTEGER NOT NULL DEFAULT 0 CHECK (conflit_confirme IN (0, 1)),
  statut TEXT NOT NULL CHECK (statut IN ('En service', 'En pause', 'A verifier', 'Disponible')),
  seq INTEGER NOT NULL DEFAULT 0 CHECK (seq >= 0),
  km_local REAL NOT NULL DEFAULT 0 CHECK (km_local >= 0),
  date_debut INTEGER NOT NULL,
  dernier_releve INTEGER NOT NULL,
  date_fin INTEGER,
  cloture TEXT CHECK (cloture IN ('releve', 'recuperation')),
  CHECK ((date_fin IS NULL) = (cloture IS NULL))
);
CREATE UNIQUE INDEX services_ouvert_compte ON services (compte_id) WHERE date_fin IS NULL;
CREATE UNIQUE INDEX services_ouvert_vehicule ON services (vehicule_id) WHERE date_fin IS NULL;
CREATE INDEX services_compte ON services (compte_id, date_debut);
)sql"}});
}

}  // namespace norvale::server::driving
