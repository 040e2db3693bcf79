#pragma once

#include "Corvane/inspector/FriendlyError.h"

#include <QWidget>

class QLabel;

namespace corvane {

class SymbolView;

// A video's failed export in plain words: an error symbol beside the friendly
// message (semibold), the suggestion when there is one, and the engine's own
// text as a small monospaced detail, all on a tinted rounded box. Every text
// is plain (it comes from files and FFmpeg) and can be selected and copied.
// The callout reads as one element to assistive technology.
class FailureCallout : public QWidget {
    Q_OBJECT

public:
    explicit FailureCallout(QWidget* parent = nullptr);

    // Shows `message` (the failed state's text) reworded for the source's
    // file name and the output container's name.
    void setFailure(const std::string& message, const std::string& fileName,
                    const std::string& containerName);
    const FriendlyError& shown() const { return shown_; }

    QLabel* messageLabel() const { return message_; }
    QLabel* suggestionLabel() const { return suggestion_; }
    QLabel* detailLabel() const { return detail_; }
    SymbolView* symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FriendlyError shown_;
    SymbolView* symbol_;
    QLabel* message_;
    QLabel* suggestion_;
    QLabel* detail_;
};

} // namespace corvane
