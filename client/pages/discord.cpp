/*
 * Shows a card about Discord notifications whose only working control is one button. After a
 * confirmation, the button hands an empty record and the maintenance alerts path to Saved. No
 * notification choice is read or sent.
 */
#include "client/pages/discord.h"

#include <QCheckBox>
#include <QPushButton>

#include "client/pages/page_ops.h"
#include "client/pages/page_services.h"
#include "client/shell/interface.h"
#include "client/theme/builders.h"

namespace norvale::client {

void Discord(PageServices& pages) {
    QVBoxLayout* card = Card(QStringLiteral("Intégration Discord"), QStringLiteral("E713"), pages.window.ContentHost());
    card->addWidget(T(QStringLiteral("Notifications d’exploitation"), 18, palette::white, true));
    Note(card, QStringLiteral("Les webhooks et secrets existants ne sont ni importés ni affichés."));
    for (const QString& text : {QStringLiteral("Prises et fins de service"), QStringLiteral("Signalements de pannes"),
                                QStringLiteral("Alertes entretien"), QStringLiteral("État du parc")}) {
        auto* kind = new QCheckBox(text);
        kind->setObjectName(QStringLiteral("DiscordKind"));
        // Unchecked and disabled together: the box lists a kind of notification without claiming
        // that it is on or off on the server.
        kind->setChecked(false);
        kind->setEnabled(false);
        card->addWidget(kind);
    }
    card->addSpacing(8);
    // The handler keeps a reference to pages, which has to outlive the button.
    QPushButton* check = ActionButton(
        pages.Page(), QStringLiteral("Vérifier les alertes entretien Discord"),
        [&pages] {
            // A refusal returns here, before anything is requested.
            if (!Confirm(pages.Page(), QStringLiteral("Demander au serveur de vérifier les alertes entretien ?")))
                return;
            Saved(pages.Page(), "/api/admin/carnet/alertes-discord", Record(), true, QStringLiteral("discord"));
        },
        true);
    check->setObjectName(QStringLiteral("DiscordCheck"));
    card->addWidget(check, 0, Qt::AlignLeft);
    Note(card, QStringLiteral("La configuration des webhooks reste gérée sur le serveur et dans la version "
                              "d’exploitation."));
}

}  // namespace norvale::client
