/*
 * Builds the trim editor widget: a header with the export mode chip, the player canvas, a slot for
 * the timeline, the start and end time fields with their messages, and a footer with Cancel and
 * Apply. TrimEditorState holds the range and its texts; the view only mirrors them through its
 * signals. Typed edits go into the state, the timeline's range edits go into the state, and the
 * state's range changes go back to the timeline. The player hooks are used to select a range on
 * the first open and on seeks, to show the surface, and to stop it once on close or destruction.
 * Apply passes the state's range to onApply and then closes the window.
 */
#include "Corvane/editors/trim/VideoTrimEditorView.h"

#include "Corvane/editors/ModeChip.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"

#include "Corvane/ui/AccessibleElements.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvane {
namespace {

constexpr int fieldWidth = 136;

// The red outline drawn over a time field while the texts are invalid; it
// lets the mouse through to the field under it.
class ErrorBorder final : public QWidget {
public:
    // Mouse events pass through, so clicks land on the End field that shares the border's grid
    // cell.
    explicit ErrorBorder(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("errorBorder"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 2-point line inside the edge: the path is inset by half of it.
        const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(tokens::colorError.resolved(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, 5, 5);
    }
};

// The accessible name is built from the title, lowered: "Start" gives "Trim start time".
QLineEdit* makeTimeField(const QString& title) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("00:00:00.000"));
    field->setFont(systemFont(13, QFont::Medium, true));
    field->setFixedWidth(fieldWidth);
    field->setAccessibleName(QStringLiteral("Trim ") + title.toLower() + QStringLiteral(" time"));
    return field;
}

QWidget* timeGroup(const QString& title, QWidget* field) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new TokenLabel(title, fontHeadline(), tokens::colorTextPrimary);
    // The label is set as the field's buddy, which ties the label to the field.
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field);
    return group;
}

// Only the extension is checked, ignoring case: "clip.MKV" counts and "clip.webm" does not.
bool isMatroska(const std::filesystem::path& file) {
    return QString::fromStdString(file.extension().string())
               .compare(QStringLiteral(".mkv"), Qt::CaseInsensitive) == 0;
}

} // namespace

VideoTrimEditorView::VideoTrimEditorView(const ImportedVideoAsset& video,
                                         VideoTrimRange initialRange, VideoExportMode exportMode,
                                         std::function<void(const VideoTrimRange&)> onApply,
                                         std::function<void()> onClose, Player player,
                                         QWidget* parent)
    : QWidget(parent), video_(video), exportMode_(exportMode), onApply_(std::move(onApply)),
      onClose_(std::move(onClose)), player_(std::move(player)),
      state_(video.descriptor.durationSeconds(), initialRange) {
    setObjectName(QStringLiteral("VideoTrimEditorView"));
    setMinimumSize(760, 560);
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorSheetBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto* canvas = new QWidget;
    canvas->setObjectName(QStringLiteral("playerCanvas"));
    canvas->setMinimumHeight(240);
    canvas->setAutoFillBackground(true);
    tint(canvas, QPalette::Window, tokens::colorMediaCanvas);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    // A player without a surface leaves the canvas empty.
    if (player_.surface) {
        canvasLayout->addWidget(player_.surface);
    }
    column->addWidget(canvas, 1);

    // The slot stays empty until setTimeline puts the timeline into it.
    timelineSlot_ = new QWidget;
    auto* timelineLayout = new QVBoxLayout(timelineSlot_);
    timelineLayout->setContentsMargins(20, 8, 20, 0);
    column->addWidget(timelineSlot_);

    column->addWidget(buildTimes());
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    tint(divider, QPalette::WindowText, tokens::colorSeparator);
    column->addWidget(divider);
    column->addWidget(buildFooter());

    // A range change also refreshes validity, because the duration text and the Apply button
    // follow it.
    connect(&state_, &TrimEditorState::textsRewritten, this, &VideoTrimEditorView::refreshTexts);
    connect(&state_, &TrimEditorState::validityChanged, this,
            &VideoTrimEditorView::refreshValidity);
    connect(&state_, &TrimEditorState::selectedRangeChanged, this,
            &VideoTrimEditorView::refreshValidity);
    connect(&state_, &TrimEditorState::selectRequested, this,
            &VideoTrimEditorView::selectInPlayer);
    // The first refresh shows the state's starting texts and validity; setExportMode comes last
    // because it needs the mode chip and the lossless note already built.
    refreshTexts();
    refreshValidity();
    setExportMode(exportMode);
}

// Stopping is guarded by stopped_, so a close followed by destruction stops the player only once.
VideoTrimEditorView::~VideoTrimEditorView() { stopPlayer(); }

QWidget* VideoTrimEditorView::buildHeader() {
    header_ = new QWidget;
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(20, 18, 20, 14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(
        new TokenLabel(tr("Choose Start & End"), fontTitle2Semibold(), tokens::colorTextPrimary));
    texts->addWidget(
        new TokenLabel(tr("Choose the part to keep. The source video remains untouched."),
                       fontCallout(), tokens::colorTextSecondary));
    row->addLayout(texts);
    // The stretch pushes the mode chip to the right edge of the header.
    row->addStretch(1);
    modeChip_ = new ModeChip(exportMode_);
    row->addWidget(modeChip_, 0, Qt::AlignTop);
    row->setAlignment(Qt::AlignTop);
    return header_;
}

QWidget* VideoTrimEditorView::buildTimes() {
    auto* times = new QWidget;
    auto* column = new QVBoxLayout(times);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    startField_ = makeTimeField(tr("Start"));
    startField_->setObjectName(QStringLiteral("trimStart"));
    endField_ = makeTimeField(tr("End"));
    endField_->setObjectName(QStringLiteral("trimEnd"));
    // Only the user's edits apply typed times: the editor's own rewrites go
    // through setText, which sends no textEdited, so a frame-exact range is
    // never rounded through its text.
    connect(startField_, &QLineEdit::textEdited, &state_, &TrimEditorState::editStartText);
    connect(endField_, &QLineEdit::textEdited, &state_, &TrimEditorState::editEndText);

    // The End field carries the outline whichever text is wrong.
    auto* endCell = new QWidget;
    // The field and the border share grid cell (0, 0); the border is added second and sits on top
    // of the field.
    auto* endStack = new QGridLayout(endCell);
    endStack->setContentsMargins(0, 0, 0, 0);
    endStack->addWidget(endField_, 0, 0);
    errorBorder_ = new ErrorBorder;
    endStack->addWidget(errorBorder_, 0, 0);

    row->addWidget(timeGroup(tr("Start"), startField_));
    row->addWidget(timeGroup(tr("End"), endCell));
    row->addStretch(1);

    auto* durationGroup = new QWidget;
    auto* durationRow = new QHBoxLayout(durationGroup);
    durationRow->setContentsMargins(0, 0, 0, 0);
    durationRow->setSpacing(8);
    durationRow->addWidget(new TokenLabel(tr("Duration"), fontCallout(), tokens::colorTextSecondary));
    // The duration label stays empty until refreshValidity fills it.
    durationValue_ = new TokenLabel(QString(), systemFont(13, QFont::Medium, true),
                                    tokens::colorTextPrimary);
    durationValue_->setObjectName(QStringLiteral("trimDuration"));
    durationRow->addWidget(durationValue_);
    presentAsOneAccessibleElement(*durationGroup);
    row->addWidget(durationGroup);
    column->addLayout(row);

    messageLine_ = new SymbolLabel(QString(), QStringLiteral("exclamationmark.circle.fill"));
    messageLine_->setTextFont(fontSubheadline());
    messageLine_->setForeground(tokens::colorError);
    hintLine_ = new SymbolLabel(
        tr("Enter hours:minutes:seconds.milliseconds, minutes:seconds, or seconds."), std::nullopt);
    hintLine_->setTextFont(fontSubheadline());
    hintLine_->setForeground(tokens::colorTextSecondary);
    losslessNote_ = new SymbolLabel(
        tr("Lossless copies the original tracks without encoding. Cuts follow keyframes and "
           "whole audio packets, so they may include extra time. Use H.264 or HEVC for precise "
           "cuts."),
        QStringLiteral("info.circle"));
    losslessNote_->setTextFont(fontSubheadline());
    losslessNote_->setForeground(tokens::colorTextSecondary);
    column->addWidget(messageLine_);
    column->addWidget(hintLine_);
    column->addWidget(losslessNote_);
    return times;
}

QWidget* VideoTrimEditorView::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(10);
    auto* file = new SymbolLabel(QString::fromStdString(video_.sourceURL.filename().string()),
                                 QStringLiteral("film"), nullptr,
                                 SymbolLabel::Lines::singleElided);
    file->setObjectName(QStringLiteral("trimFile"));
    file->setTextFont(fontBodySemibold());
    row->addWidget(file, 1);

    cancelButton_ = new QPushButton(tr("Cancel"));
    // Neither button becomes an automatic default button.
    cancelButton_->setAutoDefault(false);
    cancelButton_->setMinimumHeight(30);
    auto* apply = new AccentButton(tr("Apply Trim"));
    apply->setLarge(true); // the footer's large controls, as tall as Cancel
    applyButton_ = apply;
    applyButton_->setAutoDefault(false);
    row->addWidget(cancelButton_);
    row->addWidget(applyButton_);

    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    connect(applyButton_, &QPushButton::clicked, this, &VideoTrimEditorView::applyTrim);
    // Escape anywhere in the window clicks Cancel, so it takes the same close path as the button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, cancelButton_, &QPushButton::click);
    return footer;
}

// The timeline gets the video and the current range before the connections are made, so it starts
// in step with the state. Range changes flow both ways: the state updates the timeline, and the
// timeline's edits go into the state. Seek requests go to the player as a selection.
void VideoTrimEditorView::setTimeline(VideoTrimTimeline* timeline) {
    timeline_ = timeline;
    timelineSlot_->layout()->addWidget(timeline);
    timeline->setVideo(timelineVideo());
    timeline->setRange(state_.selectedRange());
    connect(&state_, &TrimEditorState::selectedRangeChanged, timeline,
            &VideoTrimTimeline::setRange);
    connect(timeline, &VideoTrimTimeline::rangeEdited, &state_,
            &TrimEditorState::setSelectedRange);
    connect(timeline, &VideoTrimTimeline::seekRequested, this,
            &VideoTrimEditorView::selectInPlayer);
}

void VideoTrimEditorView::setPlayheadSeconds(std::optional<double> seconds) {
    if (timeline_) {
        timeline_->setPlayheadSeconds(seconds);
    }
}

TrimTimelineVideo VideoTrimEditorView::timelineVideo() const {
    TrimTimelineVideo video;
    video.url = video_.sourceURL;
    video.duration = video_.descriptor.durationSeconds();
    video.frameRate = video_.descriptor.nominalFrameRate();
    video.frameAspect = frameAspect();
    // Key frame marks show only in the lossless Matroska case.
    video.showsKeyframes = isLosslessMatroska();
    return video;
}

void VideoTrimEditorView::setExportMode(VideoExportMode mode) {
    exportMode_ = mode;
    modeChip_->setMode(mode);
    losslessNote_->setVisible(isLosslessMatroska());
    if (timeline_) {
        // showsKeyframes depends on the mode, so the video is sent to the timeline again.
        timeline_->setVideo(timelineVideo()); // the same file: only the key frame marks
    }
}

bool VideoTrimEditorView::isLosslessMatroska() const {
    return exportMode_ == VideoExportMode::passthrough && isMatroska(video_.sourceURL);
}

// A missing or zero pixel size falls back to 16:9; 1920×1080 gives 1.778.
double VideoTrimEditorView::frameAspect() const {
    const PixelSize size = video_.descriptor.pixelSize();
    if (size.width < 1 || size.height < 1) {
        return 16.0 / 9.0;
    }
    return static_cast<double>(size.width) / static_cast<double>(size.height);
}

bool VideoTrimEditorView::showsErrorBorder() const { return !errorBorder_->isHidden(); }

void VideoTrimEditorView::refreshTexts() {
    startField_->setText(state_.startText());
    endField_->setText(state_.endText());
}

void VideoTrimEditorView::refreshValidity() {
    // One validation message drives the whole row. With a message, the error text and red outline
    // show, the hint hides, and Apply is disabled; without one, the reverse. The duration text is
    // refreshed either way.
    const std::optional<QString> message = state_.validationMessage();
    messageLine_->setText(message.value_or(QString()));
    messageLine_->setVisible(message.has_value());
    hintLine_->setVisible(!message.has_value());
    errorBorder_->setVisible(message.has_value());
    durationValue_->setText(state_.durationText());
    applyButton_->setEnabled(!message.has_value());
}

void VideoTrimEditorView::applyTrim() {
    const std::optional<VideoTrimRange> range = state_.rangeToApply();
    // An invalid range does nothing, and the window stays open.
    if (!range) {
        return;
    }
    // The range is applied before the window closes.
    if (onApply_) {
        onApply_(*range);
    }
    if (onClose_) {
        onClose_();
    }
}

void VideoTrimEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opening, not every show: a minimised and restored window keeps where
    // the player is.
    if (opened_ || event->spontaneous()) {
        return;
    }
    opened_ = true;
    const VideoTrimRange& range = state_.selectedRange();
    // The player selects the range and seeks to its start before the surface appears.
    selectInPlayer(range.startSeconds, range.endSeconds, range.startSeconds);
    if (player_.appear) {
        player_.appear();
    }
}

void VideoTrimEditorView::closeEvent(QCloseEvent* event) {
    // The player is stopped before the default close handling runs.
    stopPlayer();
    QWidget::closeEvent(event);
}

void VideoTrimEditorView::selectInPlayer(double start, double end, double seek) {
    if (player_.select) {
        player_.select(start, end, seek);
    }
}

void VideoTrimEditorView::stopPlayer() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    // The timeline is stopped before the player.
    if (timeline_) {
        timeline_->stop();
    }
    if (player_.stop) {
        player_.stop();
    }
}

} // namespace corvane
