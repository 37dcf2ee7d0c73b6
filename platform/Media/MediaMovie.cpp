/*
 * Opens a file as an image, a PDF document or something to play, trying them in that order, and
 * gives back an object that draws itself through Qt widgets. Each kind pushes its current picture
 * into a PictureView; the kinds that run in time also drive a ControllerBar, which calls back into
 * the movie to play, pause and seek while the movie's signals move its slider. Those callbacks
 * hold the movie's address, so a bar must not be used after its movie is gone.
 */
#include "platform/Media/MediaMovie.h"

#include "platform/Media/MediaModuleParts.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMovie>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>

namespace {

// The bar under a movie: play or pause, and where in the movie it is.
class ControllerBar : public QWidget {
 public:
  ControllerBar(QWidget* parent, std::function<void(bool)> play, std::function<void(int)> seek)
      : QWidget(parent), play_(std::move(play)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    button_ = new QPushButton(QStringLiteral("\u25B6"), this);
    button_->setFixedWidth(28);
    button_->setCheckable(true);
    slider_ = new QSlider(Qt::Horizontal, this);
    layout->addWidget(button_);
    layout->addWidget(slider_, 1);
    // The button is checkable, so toggled carries the new state: true asks for play, false for
    // pause.
    connect(button_, &QPushButton::toggled, this, [this](bool on) {
      button_->setText(on ? QStringLiteral("\u2016") : QStringLiteral("\u25B6"));
      play_(on);
    });
    // sliderMoved comes from the user's dragging and not from setValue, so positions reported by
    // the movie do not return to it as seeks.
    connect(slider_, &QSlider::sliderMoved, this, [seek = std::move(seek)](int at) { seek(at); });
  }
  void SetRange(int maximum) { slider_->setRange(0, maximum); }
  void SetPosition(int at) {
    // While the user holds the slider, reported positions are dropped; otherwise playback would
    // pull it out of the user's hand.
    if (!slider_->isSliderDown()) slider_->setValue(at);
  }

 private:
  std::function<void(bool)> play_;
  QPushButton* button_;
  QSlider* slider_;
};

// Shows a picture scaled to the view.
class PictureView : public QWidget {
 public:
  explicit PictureView(QWidget* parent) : QWidget(parent) {}
  void SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The picture is stretched to the whole widget whatever its proportions, so the owner has to
    // size the view to suit. A null picture leaves it black.
    if (!picture_.isNull()) painter.drawImage(rect(), picture_);
  }

 private:
  QImage picture_;
};

class StillImage : public QuoltMovie {
 public:
  explicit StillImage(QImage image) : image_(std::move(image)) {}
  Kind GetKind() const override { return Kind::StillImage; }
  QSize NaturalSize() const override { return image_.size(); }
  int FrameCount() const override { return 1; }
  QWidget* CreateView(QWidget* parent) override {
    auto* view = new PictureView(parent);
    view->SetPicture(image_);
    return view;
  }
  QWidget* CreateController(QWidget*) override { return nullptr; }
  QImage Picture(int) const override { return image_; }

 private:
  QImage image_;
};

class AnimatedImage : public QuoltMovie {
 public:
  // Jumping to the first frame decodes it now, so the size and the picture are known before
  // anything plays.
  explicit AnimatedImage(const QString& path) : movie_(path) { movie_.jumpToFrame(0); }
  Kind GetKind() const override { return Kind::AnimatedImage; }
  QSize NaturalSize() const override { return movie_.currentImage().size(); }
  int FrameCount() const override { return movie_.frameCount(); }
  QWidget* CreateView(QWidget* parent) override {
    auto* view = new PictureView(parent);
    view->SetPicture(movie_.currentImage());
    // With the view as context, Qt drops the connection when either the movie or the view is
    // destroyed.
    QObject::connect(&movie_, &QMovie::frameChanged, view,
                     [this, view](int) { view->SetPicture(movie_.currentImage()); });
    return view;
  }
  QWidget* CreateController(QWidget* parent) override {
    auto* bar = new ControllerBar(
        parent,
        [this](bool on) {
          // A paused animation resumes at its frame; one that has not been started, or has ended,
          // needs start().
          on ? (movie_.state() == QMovie::Paused ? movie_.setPaused(false) : movie_.start()) : movie_.setPaused(true);
        },
        [this](int frame) { movie_.jumpToFrame(frame); });
    // Frames count from 0, so 12 frames give a range of 0 to 11. The max keeps the range valid
    // when the frame count is 0.
    bar->SetRange(std::max(0, movie_.frameCount() - 1));
    QObject::connect(&movie_, &QMovie::frameChanged, bar, [bar](int frame) { bar->SetPosition(frame); });
    return bar;
  }
  QImage Picture(int) const override { return movie_.currentImage(); }

 private:
  mutable QMovie movie_;
};

class PdfDocument : public QuoltMovie {
 public:
  Kind GetKind() const override { return Kind::PDF; }
  QSize NaturalSize() const override { return document_.pagePointSize(0).toSize(); }
  int FrameCount() const override { return document_.pageCount(); }
  QWidget* CreateView(QWidget* parent) override {
    auto* view = new PictureView(parent);
    view->SetPicture(Picture(0));
    return view;
  }
  QWidget* CreateController(QWidget*) override { return nullptr; }
  // Pages print at 300 dots per inch.
  QImage Picture(int page) const override {
    // A page outside the document gives a null image, which PictureView shows as black.
    if (page < 0 || page >= document_.pageCount()) return QImage();
    const QSizeF points = document_.pagePointSize(page);
    // A point is 1/72 inch, so a page of 612 by 792 points is rendered at 2550 by 3300 pixels.
    return document_.render(page, (points * 300.0 / 72.0).toSize());
  }
  mutable QPdfDocument document_;
};

// Frames arrive at the sink whether or not a view exists; the latest is kept in frame_, so a view
// made later starts with a picture.
class Playable : public QuoltMovie {
 public:
  Playable() {
    player_.setAudioOutput(&audio_);
    player_.setVideoSink(&sink_);
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, &sink_, [this](const QVideoFrame& frame) {
      frame_ = frame.toImage();
      // The first usable frame supplies the size only when none is known yet; later frames leave
      // it alone.
      if (size_.isEmpty() && !frame_.isNull()) size_ = frame_.size();
      if (view_ != nullptr) view_->SetPicture(frame_);
    });
  }
  // Playback stops while the sink, the audio output and the kept frame still exist.
  ~Playable() override { player_.stop(); }
  Kind GetKind() const override { return Kind::Playable; }
  QSize NaturalSize() const override { return size_; }
  int FrameCount() const override { return 1; }
  QWidget* CreateView(QWidget* parent) override {
    view_ = new PictureView(parent);
    view_->SetPicture(frame_);
    // The parent widget may delete the view before the movie goes. Clearing the pointer keeps
    // later frames from reaching a deleted widget.
    QObject::connect(view_, &QObject::destroyed, &sink_, [this] { view_ = nullptr; });
    return view_;
  }
  QWidget* CreateController(QWidget* parent) override {
    auto* bar = new ControllerBar(
        parent, [this](bool on) { on ? player_.play() : player_.pause(); },
        [this](int at) { player_.setPosition(at); });
    // The slider counts in milliseconds, as the player does: a clip of 90 seconds has the range 0
    // to 90000. The duration may become known later, hence the connection below.
    bar->SetRange(int(player_.duration()));
    QObject::connect(&player_, &QMediaPlayer::durationChanged, bar, [bar](qint64 d) { bar->SetRange(int(d)); });
    QObject::connect(&player_, &QMediaPlayer::positionChanged, bar, [bar](qint64 p) { bar->SetPosition(int(p)); });
    return bar;
  }
  QImage Picture(int) const override { return frame_; }

  // Loads the file; whether it is something to play.
  bool Load(const QString& path, double wait_seconds) {
    player_.setSource(QUrl::fromLocalFile(path));
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    // The timer ends each loop.exec() after about 10 ms, so the loops below can check status,
    // error and time while the player's events are still delivered.
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(10);
    auto status = [this] { return player_.mediaStatus(); };
    while (status() == QMediaPlayer::LoadingMedia || status() == QMediaPlayer::NoMedia) {
      // Breaking out on an error or a timeout decides nothing by itself; the status test after the
      // loop does.
      if (player_.error() != QMediaPlayer::NoError || elapsed.elapsed() > wait_seconds * 1000) break;
      loop.exec();
    }
    if (status() != QMediaPlayer::LoadedMedia && status() != QMediaPlayer::BufferedMedia) return false;
    // A file can load and still have neither sound nor picture tracks; that is not a movie.
    if (!player_.hasAudio() && !player_.hasVideo()) return false;
    if (player_.hasVideo()) {
      size_ = player_.metaData().value(QMediaMetaData::Resolution).toSize();
      // Without a size in the metadata, the first frame tells it.
      if (size_.isEmpty()) {
        player_.play();
        // This wait shares the clock started above: if loading took 4 of 10 seconds, 6 remain for
        // the first frame. If none comes, the movie still opens, with an empty size.
        while (frame_.isNull() && elapsed.elapsed() < wait_seconds * 1000 && player_.error() == QMediaPlayer::NoError)
          loop.exec();
        player_.pause();
        player_.setPosition(0);
      }
    }
    return true;
  }

 private:
  QMediaPlayer player_;
  QAudioOutput audio_;
  QVideoSink sink_;
  QSize size_;
  QImage frame_;
  PictureView* view_ = nullptr;
};

}  // namespace

namespace quolt_media {

// On noErr the caller owns *movie; on an error *movie is left untouched.
OSStatus OpenMovie(const std::string& path, double wait_seconds, QuoltMovie** movie) {
  const QString file = QString::fromStdString(path);
  {
    QImageReader reader(file);
    // The file's bytes choose the image format, not its extension.
    reader.setDecideFormatFromContent(true);
    if (reader.canRead()) {
      // An animation format holding a single image, or one whose images cannot be counted, is
      // treated as a still picture.
      if (reader.supportsAnimation() && reader.imageCount() > 1) {
        auto animated = std::make_unique<AnimatedImage>(file);
        if (animated->NaturalSize().isEmpty()) return kMovieCannotOpenErr;
        *movie = animated.release();
        return noErr;
      }
      QImage image = reader.read();
      // Once the reader has recognized an image, a failed decode is final: the PDF and the player
      // are not tried.
      if (image.isNull()) return kMovieCannotOpenErr;
      *movie = new StillImage(std::move(image));
      return noErr;
    }
  }
  {
    auto pdf = std::make_unique<PdfDocument>();
    if (pdf->document_.load(file) == QPdfDocument::Error::None && pdf->document_.pageCount() > 0) {
      *movie = pdf.release();
      return noErr;
    }
  }
  auto playable = std::make_unique<Playable>();
  if (!playable->Load(file, wait_seconds)) return kMovieNotAMovieErr;
  *movie = playable.release();
  return noErr;
}

int ControllerHeight() {
  // The hint is taken from a temporary bar with empty callbacks on the first call and reused
  // afterwards. Being a widget, the bar needs the QApplication to exist by then.
  static const int height = [] {
    ControllerBar bar(
        nullptr, [](bool) {}, [](int) {});
    return bar.sizeHint().height();
  }();
  return height;
}

}  // namespace quolt_media
