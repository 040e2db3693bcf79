#pragma once

#include <chrono>
#include <memory>

struct pa_context;
struct pa_threaded_mainloop;

namespace corvane::platform {

// One connection to the PulseAudio server (PipeWire's pulse server too),
// with the thread of its own that serves it: the server's callbacks, and so
// the feeding of every stream made on it, run there, never on the GUI
// thread. A connection that is lost stays lost; a new one is made instead.
// Never starts a server. Made, asked and destroyed on one thread (the GUI's);
// destroying it ends its thread.
class SoundServerConnection {
public:
    // Holds the connection's lock: its thread runs no callback meanwhile.
    // Every call into a context or stream of it is made under the lock.
    class Lock {
    public:
        explicit Lock(const SoundServerConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // Connects to the default server; waits at most `bound` for it to
    // answer. Null when no server answers in time.
    static std::unique_ptr<SoundServerConnection> connect(std::chrono::milliseconds bound);

private:
    struct Made {};

public:
    // Through connect() only.
    explicit SoundServerConnection(Made) {}
    ~SoundServerConnection();
    SoundServerConnection(const SoundServerConnection&) = delete;
    SoundServerConnection& operator=(const SoundServerConnection&) = delete;

    // False once the server went away or refused the connection.
    bool isReady() const;
    // Under the lock only.
    pa_context* context() const { return context_.get(); }
    // Wakes whoever waits under the lock (from the connection's thread).
    void signal() const;
    // Under the lock: waits for a signal.
    void wait() const;

private:
    struct MainloopFree {
        void operator()(pa_threaded_mainloop* mainloop) const;
    };
    struct ContextUnref {
        void operator()(pa_context* context) const;
    };

    bool start(std::chrono::milliseconds bound);
    static void stateChanged(pa_context* context, void* self);

    // Freed last: the context belongs to its loop.
    std::unique_ptr<pa_threaded_mainloop, MainloopFree> mainloop_;
    std::unique_ptr<pa_context, ContextUnref> context_;
    bool running_ = false;
};

} // namespace corvane::platform
