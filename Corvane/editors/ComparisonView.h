#pragma once

#include "Corvane/model/PreviewState.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace corvane {

class AppModel;
class ComparisonCanvas;
class SymbolLabel;
class UnavailableView;

// The before/after sheet of the live preview. It follows the model's
// preview state while open: the canvas with the exact encoded size and the
// warnings when ready, otherwise a placeholder. The divider keeps its place
// while the sheet is open; each new sheet starts at the middle and keeps the
// size it opened with. Closing it by any means clears the model's
// presentation flag. Open it with open() (window-modal). GUI thread only.
class ComparisonView : public QDialog {
    Q_OBJECT

public:
    explicit ComparisonView(AppModel& model, QWidget* parent = nullptr);

    // Opens the sheet over `parent` (window-modal); it deletes itself when
    // closed.
    static ComparisonView* present(AppModel& model, QWidget* parent);

    double divider() const { return divider_; }
    ComparisonCanvas* canvas() const { return canvas_; }
    // The size line, empty unless ready.
    QString sizeText() const;
    // The warnings callout's text, empty when hidden.
    QString warningsText() const;
    // The placeholder on show, none while the canvas is.
    const UnavailableView* placeholder() const;
    QPushButton* doneButton() const { return done_; }

private:
    QWidget* buildTopBar();
    QWidget* buildCanvasPage();
    void showState();

    AppModel& model_;
    double divider_ = 0.5;
    QLabel* size_ = nullptr;
    QPushButton* done_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* canvasPage_ = nullptr;
    ComparisonCanvas* canvas_ = nullptr;
    SymbolLabel* warnings_ = nullptr;
    QWidget* warningsBox_ = nullptr;
    UnavailableView* failed_ = nullptr;
    UnavailableView* unavailable_ = nullptr;
    UnavailableView* loading_ = nullptr;
};

} // namespace corvane
