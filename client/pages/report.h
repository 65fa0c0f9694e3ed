#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "client/pages/page_ops.h"

namespace norvale::client {

// The driver's fault report form ("report").
void Report(const PageContext& page);

// One fault category: the label the form shows and the code it sends.
struct FaultCategory {
    QString label;
    QString code;
};
// The ten categories, in form order.
const std::vector<FaultCategory>& FaultCategories();
const QStringList& Gravities();

// What a send is about: two sends with equal fingerprints are the same report.
struct ReportFingerprint {
    QString numero;
    QString gravite;
    QString commentaire;  // trimmed
    QString categories;   // the ticked codes joined with "|", in form order
    friend bool operator==(const ReportFingerprint&, const ReportFingerprint&) = default;
};

}  // namespace norvale::client
