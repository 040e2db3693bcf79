#pragma once

#include <QList>
#include <QObject>

class QDropEvent;
class QUrl;
class QWidget;

namespace corvane {

class AppModel;

// Makes the whole window one drop target for files. A drag that carries
// local files is taken wherever it lands on the window, also over a child
// that accepts drops of its own: file managers add the path as text beside
// the URLs, which a text field would otherwise insert instead of importing
// the file. Entering the window with URLs writes the model's drop
// highlight; leaving or dropping clears it. Sheets and other windows keep
// their own drops. GUI thread only.
class WindowDropTarget final : public QObject {
    Q_OBJECT
public:
    WindowDropTarget(AppModel& model, QWidget& window);

    // The local files among `urls` go to the model as one import; other
    // schemes are left out. True exactly when some local file was dropped.
    bool handleDroppedURLs(const QList<QUrl>& urls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool takesDragsOn(QObject* watched, const QDropEvent& event) const;

    AppModel& model_;
    QWidget& window_;
};

} // namespace corvane
