#pragma once

#include "Corvane/model/MediaSection.h"

#include <QString>
#include <QWidget>

namespace corvane {

// The dashed highlight over the library while files are dragged over the
// window: an accent-tinted rounded panel inset from the library's edges,
// with a symbol and "Drop to add to Images/Videos". It lets every click and
// drop through to the views below. GUI thread only.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget* parent = nullptr);

    void setSection(MediaSection section);
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace corvane
