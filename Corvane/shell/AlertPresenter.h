#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace corvane {

class AppModel;

// The window's two alerts, each following the model: the first-frame
// question while `shouldConfirmFirstFrameExport` holds, and the error alert
// while `errorMessage` is set (updated in place when a newer message comes,
// with "Grant Access…" while a folder awaits access). Closing an alert
// writes its field back before its action runs, so whatever the action
// writes shows anew. GUI thread only.
class AlertPresenter final : public QObject {
    Q_OBJECT
public:
    AlertPresenter(AppModel& model, QWidget& window);

    QMessageBox* errorAlert() const { return errorAlert_; }
    QMessageBox* firstFrameAlert() const { return firstFrameAlert_; }

private:
    void presentFirstFrameAlert();
    void presentErrorAlert();

    AppModel& model_;
    QWidget& window_;
    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> firstFrameAlert_;
};

} // namespace corvane
