#pragma once

// The application over the model's fakes (or services a test adjusts), with
// helpers to press keys on its window and to make real pictures.

#include "Corvane/model/AppModel.h"
#include "Corvane/platform/Bundle.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/UpdaterController.h"
#include "tests/model/ModelFakes.h"

#include <QApplication>
#include <QImage>
#include <QJsonObject>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::apptest {

using Path = std::filesystem::path;

inline std::unique_ptr<UpdaterController> noUpdater() {
    return std::make_unique<UpdaterController>(platform::Bundle(QJsonObject{}));
}

// Sends a key to the window as the user would: the window is shown and
// active first, so its menu shortcuts fire.
inline void press(ContentView& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, key, modifiers);
}

inline void pressCommandReturn(ContentView& window) {
    press(window, Qt::Key_Return, Qt::ControlModifier);
}

// A real picture file in a format chosen by the name's extension.
inline Path writePicture(const Path& path, const QColor& color, QSize size = {48, 36}) {
    std::filesystem::create_directories(path.parent_path());
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string())));
    return path;
}

struct AppWorld {
    modeltest::ModelWorld world;
    std::unique_ptr<CorvaneApp> app;

    // `adjust` changes the fakes' services before the model is built.
    explicit AppWorld(const std::function<void(ModelServices&)>& adjust = {}) {
        ModelServices services = world.services();
        if (adjust) {
            adjust(services);
        }
        app = std::make_unique<CorvaneApp>(std::make_unique<AppModel>(services), nullptr,
                                           noUpdater());
    }

    AppModel& model() { return app->model(); }
    ContentView& window() { return app->window(); }

    void importImages(std::initializer_list<const char*> names) {
        std::vector<Path> paths;
        for (const char* name : names) {
            paths.push_back(world.touch(name));
        }
        const auto before = model().assets().size();
        app->openFiles(paths);
        ASSERT_TRUE(
            modeltest::waitUntil([&] { return model().assets().size() == before + paths.size(); }));
    }

    void addVideo() {
        ImportedVideoAsset video;
        video.id = platform::Uuid::random();
        video.sourceURL = world.media("clip.mov");
        model().setVideoAssets({video});
    }

    bool drop(const QList<QUrl>& urls) { return window().handleDroppedURLs(urls); }
};

// A library video of `file` as an import makes it, with the description a
// test gives.
inline ImportedVideoAsset videoAsset(const Path& file,
                                     VideoDescriptor descriptor = VideoDescriptor(
                                         {640, 360}, 30, 25, 1'000'000, "H.264", true)) {
    ImportedVideoAsset video;
    video.id = platform::Uuid::random();
    video.sourceURL = file;
    video.relativePath = file.filename().string();
    video.descriptor = std::move(descriptor);
    return video;
}

// The names of the files directly in a folder, sorted.
inline std::vector<std::string> namesIn(const Path& folder) {
    std::vector<std::string> names;
    for (const Path& file : modeltest::filesIn(folder)) {
        names.push_back(file.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace corvane::apptest
