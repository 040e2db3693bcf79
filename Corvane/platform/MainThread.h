#pragma once

// The model and every view belong to the Qt GUI thread. These checks make a
// stray call from a worker fail loudly in debug builds instead of racing.
namespace corvane::platform {

// True when called on the thread that runs the application's event loop
// (or when no application object exists yet, as in some tests).
bool isMainThread() noexcept;

// Aborts a debug build when called off the GUI thread; does nothing in release.
void assertMainThread() noexcept;

} // namespace corvane::platform
