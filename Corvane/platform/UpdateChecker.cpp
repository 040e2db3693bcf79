/*
 * Fetches a small JSON feed on the user's request, compares its version with the running one, and
 * reports the result in a message box. checkForUpdates runs one request at a time, guarded by
 * checking_. The reply's finished handler turns the reply into an Outcome through evaluateFeed,
 * emits checkFinished, then calls show. evaluateFeed is static and uses no network state, so it
 * can be given any bytes.
 */
#include "Corvane/platform/UpdateChecker.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QVersionNumber>

namespace corvane::platform {

namespace {

// Reply bytes past this limit are not read, so an oversized feed is parsed only in part.
constexpr qint64 maximumFeedBytes = 64 * 1024;

} // namespace

UpdateChecker::UpdateChecker(QUrl feedURL, QString currentVersion, QObject* parent)
    : QObject(parent), feedURL_(std::move(feedURL)), currentVersion_(std::move(currentVersion)),
      network_(new QNetworkAccessManager(this)) {
    // Never follow a redirect away from HTTPS.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateChecker::Outcome UpdateChecker::evaluateFeed(const QByteArray& body,
                                                   const QString& currentVersion) {
    Outcome outcome;
    const QJsonObject feed = QJsonDocument::fromJson(body).object();
    const QVersionNumber offered = QVersionNumber::fromString(feed.value("version").toString());
    // A missing or unparsable version, as with a body that is not a JSON object, leaves the
    // default kind failed with this message; "v1.2" or "abc" are refused, "1.2.0" is kept.
    if (offered.isNull()) {
        outcome.message = QStringLiteral("The update feed could not be read.");
        return outcome;
    }
    outcome.version = offered.toString();
    const QUrl page(feed.value("url").toString(), QUrl::StrictMode);
    // The page is kept only when it parses strictly as https with a host; otherwise the version is
    // still reported, but no download button is offered.
    if (page.isValid() && page.scheme() == QLatin1String("https") && !page.host().isEmpty()) {
        outcome.downloadPage = page;
    }
    // Comparison is numeric, so 1.10.0 is newer than 1.9.0; an unparsable current version is null,
    // ranks below any offered version, and reports an update.
    const bool newer =
        QVersionNumber::compare(offered, QVersionNumber::fromString(currentVersion)) > 0;
    outcome.kind = newer ? Outcome::Kind::updateAvailable : Outcome::Kind::upToDate;
    return outcome;
}

void UpdateChecker::checkForUpdates() {
    if (checking_) {
        return;
    }
    checking_ = true;
    QNetworkRequest request(feedURL_);
    // Gives up after 15 seconds without data; the reply then finishes with an error, which becomes
    // a failed outcome.
    request.setTransferTimeout(15000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater keeps the reply alive for the reads below, and clearing checking_ before the
        // box opens lets a later click start another check.
        reply->deleteLater();
        checking_ = false;
        Outcome outcome;
        if (reply->error() != QNetworkReply::NoError) {
            outcome.message = reply->errorString();
        } else {
            outcome = evaluateFeed(reply->read(maximumFeedBytes), currentVersion_);
        }
        Q_EMIT checkFinished(outcome);
        show(outcome);
    });
}

void UpdateChecker::show(const Outcome& outcome) {
    // Parented to whatever window is active, or to none, and deleted on close; plain text keeps
    // feed or error text from being read as markup.
    auto* box = new QMessageBox(QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Check for Updates"));
    switch (outcome.kind) {
    case Outcome::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("PlumoxEdit is up to date."));
        box->addButton(QMessageBox::Ok);
        break;
    case Outcome::Kind::updateAvailable: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("PlumoxEdit %1 is available.").arg(outcome.version));
        if (!outcome.downloadPage.isEmpty()) {
            QPushButton* open =
                box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
            // The URL is copied into the lambda because the outcome reference does not outlive
            // this call.
            const QUrl page = outcome.downloadPage;
            connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
        }
        box->addButton(QMessageBox::Close);
        break;
    }
    case Outcome::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Could not check for updates."));
        box->setInformativeText(outcome.message);
        box->addButton(QMessageBox::Ok);
        break;
    }
    box->open();
}

} // namespace corvane::platform
