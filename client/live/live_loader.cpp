/*
 * Reads the Cloud for the current page and puts the result on screen, either by rendering the
 * whole page or by updating the fleet table row by row. Each read notes the window's generation at
 * its start, and its result is dropped if that number has changed or an operation is busy when it
 * arrives. loadingGeneration allows one read per generation, with -1 for none. A first load
 * dropped because of a busy window is made up for by AfterBusy, while dropped refreshes simply
 * wait for the next tick.
 */
#include "client/live/live_loader.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <map>

#include "client/drive/drive_host.h"
#include "client/live/live_reads.h"
#include "client/session/cloud_task.h"
#include "client/shell/interface.h"
#include "client/status/grid_parts.h"
#include "client/status/status_rules.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"

namespace norvale::client {

namespace {

QString TimeText(const QDateTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

LiveLoader::LiveLoader(Interface& window, cloud::ApiSettings api, DriveHost& host)
    : QObject(&window), window_(window), api_(std::move(api)), host_(host) {}

// With refresh false the content gives way to a loading card at once; with refresh true the old
// page stays until new data has arrived.
void LiveLoader::LoadLive(bool refresh) {
    const std::int64_t generation = window_.generation;
    const bool administration = window_.admin;
    const QString page = window_.page;
    const std::optional<cloud::Session> session = administration ? window_.manager : window_.driver;
    // Tested before the content is cleared, so a second call for the same generation leaves the
    // page alone.
    if (window_.loadingGeneration == generation) return;
    if (!refresh) {
        window_.Title();
        window_.ClearContent();
        QVBoxLayout* card = Card(QStringLiteral("Lecture Cloudflare"), QStringLiteral("E753"), window_.ContentHost());
        Note(card, QStringLiteral("Récupération des données réelles…"));
        if (!session) {
            Note(card, QStringLiteral("Session non disponible."));
            return;
        }
    }
    if (!session) return;
    window_.loadingGeneration = generation;
    // The read works on copies of settings, page and token, so a change of page or session
    // meanwhile cannot alter a request under way.
    RunThenCallback<LivePage>(
        this,
        [api = api_, administration, page, token = session->Token] {
            return ReadLivePage(api, administration, page, token);
        },
        [this, generation, refresh, administration, page](TaskOutcome<LivePage> outcome) {
            // A read of an older generation never clears a newer one's mark.
            if (window_.loadingGeneration == generation) window_.loadingGeneration = -1;
            const bool current = window_.generation == generation;
            // Remembered for first loads only, since their page still shows the loading card and
            // would otherwise stay that way.
            if (current && window_.busy && !refresh) droppedWhileBusy_ = generation;
            if (!current || window_.busy) return;
            if (outcome.value) {
                window_.fleet = std::move(outcome.value->fleet);
                window_.payload = std::move(outcome.value->payload);
                window_.lastCloudRead = QDateTime::currentDateTime();
                window_.cloudReadError.clear();
                window_.Banner();
                window_.Render();
                return;
            }
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const cloud::ApiError& e) {
                // A refused session ends at the login page, except for a driver whose engine is
                // running. There the session is kept and the engine asked to stop; a later refused
                // read, once the run has been collected, takes the login branch.
                if (e.Status() == 401 || e.Status() == 403) {
                    if (administration) {
                        // Cleared before navigating, so the page shown next no longer finds the
                        // refused session.
                        window_.manager.reset();
                        window_.admin = false;
                        window_.Navigate(QStringLiteral("adminlogin"));
                    } else if (host_.Running()) {
                        host_.RequestStop();
                        LiveFailure(refresh, page,
                                    QStringLiteral("Session refusée. Arrêt du suivi en cours ; vérifiez votre service "
                                                   "dans Admin."));
                    } else {
                        window_.driver.reset();
                        window_.admin = false;
                        window_.Navigate(QStringLiteral("login"));
                    }
                    return;
                }
                LiveFailure(refresh, page, QString::fromStdString(e.what()));
            } catch (...) {
                LiveFailure(refresh, page, QStringLiteral("Réponse non exploitable."));
            }
        });
}

// Makes up for a first load whose result came while the window was busy. Calling it again before
// the timer fires does no harm: the first shot takes the mark and the second finds -1.
void LiveLoader::AfterBusy() {
    if (droppedWhileBusy_ < 0) return;
    // After the operation that cleared busy has finished (it may navigate).
    QTimer::singleShot(0, this, [this] {
        const std::int64_t dropped = std::exchange(droppedWhileBusy_, -1);
        // Nothing to repeat if the page has changed, another operation has begun or a read has
        // succeeded in the meantime.
        if (dropped != window_.generation || window_.busy || window_.lastCloudRead.isValid()) return;
        LoadLive(false);
    });
}

// key is the page the retry button navigates to.
void LiveLoader::LiveFailure(bool refresh, const QString& key, const QString& message) {
    window_.cloudReadError = message;
    window_.Banner();
    // A failed refresh keeps the data already shown and reports through the banner alone. The
    // failure card is for a page that has nothing to show yet.
    if (refresh && window_.lastCloudRead.isValid()) return;
    window_.ClearContent();
    QVBoxLayout* card = Card(QStringLiteral("Lecture impossible"), QStringLiteral("E7BA"), window_.ContentHost());
    Note(card, message);
    QPushButton* retry = B(
        QStringLiteral("Réessayer"), [this, key] { window_.Navigate(key); }, true);
    retry->setObjectName(QStringLiteral("LiveRetry"));
    card->addSpacing(10);
    card->addWidget(retry, 0, Qt::AlignLeft);
}

void LiveLoader::RefreshTick() {
    if (window_.loadingGeneration == window_.generation) return;
    if (window_.page == QLatin1String("dashboard")) {
        LoadLive(true);
    } else if ((window_.page == QLatin1String("fleet") || window_.page == QLatin1String("cloud")) &&
               window_.liveFleetView) {
        RefreshFleetView();
    }
}

// Updates the existing rows in place where LoadLive would render the page again, so the table on
// screen is kept. The answer is checked in full before the first row changes, and a bad one leaves
// the table as it was.
void LiveLoader::RefreshFleetView() {
    const std::int64_t generation = window_.generation;
    // Guarded pointers, because both widgets can be deleted while the read is under way.
    const QPointer<QTableView> view = window_.liveFleetView;
    const QPointer<QLabel> note = window_.liveFleetNote;
    const bool administration = window_.admin;
    const std::optional<cloud::Session> session = administration ? window_.manager : window_.driver;
    if (!view || !session || window_.busy || window_.demo || window_.loadingGeneration == generation) return;
    window_.loadingGeneration = generation;
    RunThenCallback<std::vector<Record>>(
        this,
        [api = api_, administration, token = session->Token] { return ReadLiveFleet(api, administration, token); },
        [this, generation, view, note](TaskOutcome<std::vector<Record>> outcome) {
            if (window_.loadingGeneration == generation) window_.loadingGeneration = -1;
            // The generation alone is not enough: the view must still exist and still be the one
            // the window shows.
            if (window_.generation != generation || window_.busy || !view || window_.liveFleetView != view) return;
            QString failure;
            if (outcome.value) {
                // The view shows a sorting proxy; rows are edited in the model beneath it, where
                // their positions do not depend on the sort order.
                auto* proxy = qobject_cast<QSortFilterProxyModel*>(view->model());
                auto* model = proxy ? qobject_cast<QStandardItemModel*>(proxy->sourceModel()) : nullptr;
                // Index by fleet number; an empty or repeated number fails the whole refresh.
                std::map<QString, std::size_t> byNumber;
                const std::vector<Record>& records = *outcome.value;
                for (std::size_t i = 0; i < records.size() && failure.isEmpty(); ++i) {
                    const QString numero = QString::fromStdString(Val(records[i], "numero"));
                    if (numero.isEmpty() || !byNumber.emplace(numero, i).second)
                        failure = QStringLiteral("Lecture du parc impossible.");
                }
                if (model == nullptr) failure = QStringLiteral("Lecture du parc impossible.");
                if (failure.isEmpty()) {
                    // Stays true until window_.fleet matches the rows again. Leaving this block
                    // early would leave it set.
                    window_.updatingFleet = true;
                    QStringList keys;
                    int numeroColumn = -1;
                    for (int c = 0; c < model->columnCount(); ++c) {
                        keys << model->headerData(c, Qt::Horizontal, kColumnKeyRole).toString();
                        if (keys.back() == QLatin1String("numero")) numeroColumn = c;
                    }
                    // Fills one row by column key, not by position. A cell whose text is unchanged
                    // is left alone and so sends no change signal.
                    const auto write = [&](int row, const Record& record) {
                        for (int c = 0; c < keys.size(); ++c) {
                            const QString text = GridValue(record, keys[c], true);
                            QStandardItem* item = model->item(row, c);
                            if (item == nullptr) {
                                item = new QStandardItem(text);
                                item->setEditable(false);
                                model->setItem(row, c, item);
                            } else if (item->text() != text) {
                                item->setText(text);
                            }
                        }
                    };
                    // The index advances only past a kept row, because removal moves the next one
                    // up: with 101, 102, 103 and 102 gone from the answer, row 1 is removed and
                    // 103 is then examined as row 1.
                    for (int row = 0; row < model->rowCount();) {
                        const QString numero = numeroColumn >= 0 && model->item(row, numeroColumn)
                                                   ? model->item(row, numeroColumn)->text()
                                                   : QString();
                        const auto found = byNumber.find(numero);
                        if (found == byNumber.end()) {
                            model->removeRow(row);
                            continue;
                        }
                        write(row, records[found->second]);
                        // What remains in the index after this loop are the vehicles that have no
                        // row yet.
                        byNumber.erase(found);
                        ++row;
                    }
                    // Walks the records and not the index, so new vehicles are appended in the
                    // order of the answer instead of the text order of their numbers.
                    for (std::size_t i = 0; i < records.size(); ++i) {
                        const auto left = byNumber.find(QString::fromStdString(Val(records[i], "numero")));
                        if (left == byNumber.end() || left->second != i) continue;
                        const int row = model->rowCount();
                        model->insertRow(row);
                        write(row, records[i]);
                    }
                    window_.fleet = records;
                    window_.updatingFleet = false;
                    window_.lastCloudRead = QDateTime::currentDateTime();
                    window_.cloudReadError.clear();
                    if (note) {
                        note->setText(QStringLiteral("État du parc : ") + TimeText(window_.lastCloudRead) +
                                      QStringLiteral(" \u2022 Actualisation automatique des lignes (15 s)."));
                        Paint(note, palette::muted);
                    }
                    window_.Banner();
                    return;
                }
            } else {
                // A refused session is reported like any other failure here, without a change of
                // page.
                try {
                    std::rethrow_exception(outcome.failure);
                } catch (const cloud::ApiError& e) {
                    failure = QString::fromStdString(e.what());
                } catch (...) {
                    failure = QStringLiteral("Lecture du parc impossible.");
                }
            }
            window_.cloudReadError = failure;
            if (note) {
                // lastCloudRead was not touched, so the time shown is that of the last successful
                // read, which the rows still reflect.
                note->setText(QStringLiteral("Dernier état connu : ") + TimeText(window_.lastCloudRead) +
                              QStringLiteral(" \u2022 Actualisation échouée."));
                Paint(note, palette::yellow);
            }
            window_.Banner();
        });
}

}  // namespace norvale::client
