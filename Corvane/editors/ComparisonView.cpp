#include "Corvane/editors/ComparisonView.h"

#include "Corvane/editors/ComparisonCanvas.h"
#include "Corvane/editors/SheetSizing.h"
#include "Corvane/editors/UnavailableView.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/ui/TextFormatting.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {
namespace {

// The rounded card the warnings sit on, over the canvas.
class CalloutCard final : public QWidget {
public:
    explicit CalloutCard(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::colorSheetBackground.resolved());
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

QString joined(const std::vector<std::string>& warnings) {
    QString text;
    for (const std::string& warning : warnings) {
        if (!text.isEmpty()) {
            text += QLatin1Char(' ');
        }
        text += QString::fromStdString(warning);
    }
    return text;
}

} // namespace

ComparisonView::ComparisonView(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("comparisonSheet"));
    setWindowTitle(tr("Before / After"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(preferredSheetSize().toSize());
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorSheetBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    tint(line, QPalette::WindowText, tokens::colorSeparator);
    layout->addWidget(line);

    content_ = new QStackedWidget;
    content_->addWidget(buildCanvasPage());
    failed_ = new UnavailableView(tr("Preview failed"), QStringLiteral("exclamationmark.triangle"));
    unavailable_ = new UnavailableView(tr("No preview"), QStringLiteral("rectangle.split.2x1"));
    loading_ = new UnavailableView(tr("Encoding preview…"), QString());
    content_->addWidget(failed_);
    content_->addWidget(unavailable_);
    content_->addWidget(loading_);
    layout->addWidget(content_, 1);

    connect(&model_, &AppModel::previewStateChanged, this, &ComparisonView::showState);
    connect(this, &QDialog::finished, &model_, [this] { model_.setIsComparisonPresented(false); });
    showState();
}

ComparisonView* ComparisonView::present(AppModel& model, QWidget* parent) {
    auto* sheet = new ComparisonView(model, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

QWidget* ComparisonView::buildTopBar() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 14, 20, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = new QLabel(tr("Before / After"));
    heading->setFont(fontTitle2Semibold());
    tintText(heading, tokens::colorTextPrimary);
    size_ = new QLabel;
    size_->setObjectName(QStringLiteral("encodedSize"));
    size_->setTextFormat(Qt::PlainText);
    size_->setFont(fontCallout());
    tintText(size_, tokens::colorTextSecondary);
    titles->addWidget(heading);
    titles->addWidget(size_);
    row->addLayout(titles);
    row->addStretch(1);
    done_ = new AccentButton(tr("Done"));
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done_);
    return bar;
}

QWidget* ComparisonView::buildCanvasPage() {
    canvasPage_ = new QWidget;
    auto* grid = new QGridLayout(canvasPage_);
    grid->setContentsMargins(0, 0, 0, 0);
    canvas_ = new ComparisonCanvas(divider_);
    connect(canvas_, &ComparisonCanvas::dividerChanged, this,
            [this](double divider) { divider_ = divider; });
    grid->addWidget(canvas_, 0, 0);

    warningsBox_ = new CalloutCard;
    warningsBox_->setMaximumWidth(440);
    auto* boxLayout = new QVBoxLayout(warningsBox_);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    warnings_ = new SymbolLabel(QString(), QStringLiteral("exclamationmark.triangle.fill"));
    warnings_->setObjectName(QStringLiteral("previewWarnings"));
    warnings_->setTextFont(fontCallout());
    warnings_->setForeground(tokens::colorTextPrimary);
    warnings_->setSymbolColor(tokens::colorWarning);
    boxLayout->addWidget(warnings_);
    auto* shadow = new QGraphicsDropShadowEffect(warningsBox_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 64));
    warningsBox_->setGraphicsEffect(shadow);
    auto* corner = new QWidget;
    auto* cornerLayout = new QVBoxLayout(corner);
    cornerLayout->setContentsMargins(16, 16, 16, 16);
    cornerLayout->addStretch(1);
    cornerLayout->addWidget(warningsBox_, 0, Qt::AlignLeft);
    corner->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(corner, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    return canvasPage_;
}

void ComparisonView::showState() {
    const PreviewState& state = model_.previewState();
    const auto* ready = state.get<PreviewState::Ready>();
    size_->setVisible(ready != nullptr);
    if (!ready) {
        size_->clear();
        canvas_->clear(); // the pictures go with the state they came from
    }
    if (ready) {
        size_->setText(tr("Exact encoded size: ") + formatByteCount(ready->result.fileSize));
        canvas_->setDivider(divider_);
        canvas_->show({ready->sourceURL, ready->outputURL, ready->cropRegion});
        const QString warnings = joined(ready->result.warnings);
        warnings_->setText(warnings);
        warningsBox_->setVisible(!warnings.isEmpty());
        content_->setCurrentWidget(canvasPage_);
    } else if (const auto* failed = state.get<PreviewState::Failed>()) {
        failed_->setDescription(QString::fromStdString(failed->message));
        content_->setCurrentWidget(failed_);
    } else if (state.is<PreviewState::Loading>()) {
        content_->setCurrentWidget(loading_);
    } else {
        content_->setCurrentWidget(unavailable_);
    }
}

QString ComparisonView::sizeText() const {
    return size_->isHidden() ? QString() : size_->text();
}

QString ComparisonView::warningsText() const {
    return warningsBox_->isHidden() || content_->currentWidget() != canvasPage_ ? QString()
                                                                                : warnings_->text();
}

const UnavailableView* ComparisonView::placeholder() const {
    return qobject_cast<const UnavailableView*>(content_->currentWidget());
}

} // namespace corvane
