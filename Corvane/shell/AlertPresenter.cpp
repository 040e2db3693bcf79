#include "Corvane/shell/AlertPresenter.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/shell/AlertStyle.h"

#include <QPushButton>

namespace corvane {

AlertPresenter::AlertPresenter(AppModel& model, QWidget& window)
    : QObject(&window), model_(model), window_(window) {
    connect(&model_, &AppModel::shouldConfirmFirstFrameExportChanged, this,
            &AlertPresenter::presentFirstFrameAlert);
    connect(&model_, &AppModel::errorMessageChanged, this, &AlertPresenter::presentErrorAlert);
    connect(&model_, &AppModel::requestedParentAccessURLChanged, this,
            &AlertPresenter::presentErrorAlert);
}

void AlertPresenter::presentFirstFrameAlert() {
    if (!model_.shouldConfirmFirstFrameExport()) {
        if (firstFrameAlert_) {
            firstFrameAlert_->close();
        }
        return;
    }
    if (firstFrameAlert_) {
        return;
    }
    QMessageBox* alert = makeAlert(&window_, QStringLiteral("Export only the first frame or page?"),
                                   QMessageBox::Question);
    setAlertMessage(*alert, QString::number(model_.multiFrameAssetCount()) +
                                QStringLiteral(" item(s) contain animation or multiple pages. "
                                               "PlumoxEdit never flattens these silently."));
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm =
        alert->addButton(QStringLiteral("Export First Frame/Page"), QMessageBox::AcceptRole);
    alert->setDefaultButton(confirm);
    connect(alert, &QMessageBox::finished, this, [this, alert, confirm] {
        const bool confirmed = alert->clickedButton() == confirm;
        // This alert is on its way out (deleted later); a new question must
        // get an alert of its own.
        firstFrameAlert_ = nullptr;
        model_.setShouldConfirmFirstFrameExport(false);
        if (confirmed) {
            model_.startConversion(true);
        }
    });
    firstFrameAlert_ = alert;
    alert->open();
}

void AlertPresenter::presentErrorAlert() {
    const auto& message = model_.errorMessage();
    if (!message) {
        if (errorAlert_) {
            errorAlert_->close();
        }
        return;
    }
    const QString text = QString::fromStdString(*message);
    QMessageBox* alert = errorAlert_;
    if (!alert) {
        alert = makeAlert(&window_, QStringLiteral("PlumoxEdit needs attention"),
                          QMessageBox::Warning);
        auto* grant = alert->addButton(QStringLiteral("Grant Access…"), QMessageBox::AcceptRole);
        grant->setObjectName(QStringLiteral("grantAccess"));
        auto* dismiss = alert->addButton(QStringLiteral("Dismiss"), QMessageBox::RejectRole);
        alert->setDefaultButton(dismiss);
        alert->setEscapeButton(dismiss);
        connect(alert, &QMessageBox::finished, this, [this, alert, grant] {
            // The alert is hidden by now, so ask whether the button was shown
            // within it, not whether it is on screen.
            const bool granting = alert->clickedButton() == grant && grant->isVisibleTo(alert);
            // This alert is on its way out (deleted later); a message written
            // from here on, by the grant above all, gets an alert of its own.
            errorAlert_ = nullptr;
            // Clear only the message this alert showed; a newer one stays.
            const auto& current = model_.errorMessage();
            if (current && QString::fromStdString(*current) == alert->informativeText()) {
                model_.setErrorMessage(std::nullopt);
            }
            if (granting) {
                model_.grantRequestedParentAccess();
            }
        });
        errorAlert_ = alert;
    }
    setAlertMessage(*alert, text);
    if (auto* grant = alert->findChild<QPushButton*>(QStringLiteral("grantAccess"))) {
        grant->setVisible(model_.requestedParentAccessURL().has_value());
    }
    if (!alert->isVisible()) {
        alert->open();
    }
}

} // namespace corvane
