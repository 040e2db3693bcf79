#pragma once

#include "Corvane/model/MediaSection.h"

#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace corvane {

class AccentButton;
class Spinner;
class SymbolView;
class TokenLabel;

// What the library area shows while the section on screen has no items:
// a spinner while an import into that section runs, otherwise an
// invitation to drop media with the two import buttons. It follows only the
// values it is given and does no work itself: the buttons emit signals that
// the main window connects to its import actions. GUI thread only.
class EmptyLibraryView final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyLibraryView(QWidget* parent = nullptr);

    void setSection(MediaSection section);
    void setImporting(bool importing);

    MediaSection section() const { return section_; }
    bool isImporting() const { return importing_; }

    // For tests and accessibility: what is on screen.
    QString symbolName() const;
    QStringList visibleTexts() const;
    Spinner* spinner() const { return spinner_; }
    QPushButton* importFilesButton() const;
    QPushButton* importFolderButton() const { return importFolder_; }

Q_SIGNALS:
    void importFilesRequested();
    void importFolderRequested();

private:
    void refresh();

    MediaSection section_ = MediaSection::images;
    bool importing_ = false;
    QStackedWidget* pages_;
    Spinner* spinner_;
    TokenLabel* inspecting_;
    SymbolView* symbol_;
    TokenLabel* invitation_;
    TokenLabel* privacy_;
    AccentButton* importFiles_;
    QPushButton* importFolder_;
};

} // namespace corvane
