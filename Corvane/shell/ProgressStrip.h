#pragma once

#include "Corvane/shell/ProgressAnimator.h"

#include <QTimer>
#include <QWidget>
#include <optional>

class QPushButton;

namespace corvane {

class AppModel;
class ElidedLabel;
class Spinner;
class SymbolView;
class TokenLabel;

// A thin capsule bar: the track, and the accent fill for `fraction`
// (clamped into 0…1). GUI thread only.
class ProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

// The one-line report of the batch of the section on screen, along the
// bottom of the main window: status and count, the bar, the counts by
// outcome, the elapsed time, the current file and Cancel. It reads the
// model and changes it only through Cancel. Each time it is shown its bar
// starts at 0. GUI thread only.
class ProgressStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressStrip(AppModel& model, ProgressAnimator::Clock clock = {},
                           QWidget* parent = nullptr);

    // No creeping and no springs (the platform has no setting for it, so
    // the application decides).
    void setReduceMotion(bool reduceMotion);

    ProgressAnimator& animator() { return animator_; }
    ProgressBar& bar() const { return *bar_; }

    // What is on screen, for tests and accessibility.
    QString titleText() const;
    QString countText() const;  // "3 of 10"; empty when not busy
    QString countsText() const; // "4 completed · 1 failed · 0 skipped · 5 remaining"
    bool failedIsEmphasised() const;
    QString elapsedText() const; // "Elapsed 00:07"; empty before the start
    bool isElapsedTicking() const { return elapsedTimer_.isActive(); }
    QString fileText() const; // empty when absent
    QPushButton* cancelButton() const { return cancel_; }
    QString statusSymbol() const; // "checkmark.circle.fill" when idle, empty while busy

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshElapsed();
    void restartAnimationIfNeeded();
    // The running job's own progress moves the bar within its share.
    void followJob();

    AppModel& model_;
    ProgressAnimator animator_;
    bool reduceMotion_ = false;
    std::optional<ProgressAnimationID> animationID_;
    QTimer elapsedTimer_;

    Spinner* spinner_;
    SymbolView* doneSymbol_;
    TokenLabel* title_;
    TokenLabel* count_;
    ProgressBar* bar_;
    TokenLabel* completed_;
    TokenLabel* failed_;
    TokenLabel* rest_;
    QWidget* elapsed_;
    TokenLabel* elapsedLabel_;
    ElidedLabel* file_;
    QPushButton* cancel_;
};

} // namespace corvane
