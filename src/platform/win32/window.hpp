#pragma once
// WinWindow: the main window (host::Ui). Built on the main thread, whose
// message loop it then runs; its other methods may be called from any task
// (the changes reach the window through its thread). Each button starts its
// action as a task of its own, so the loop never waits for one.

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "host/platform.hpp"
#include "platform/win32/window_layout.hpp"

namespace zintra::platform::win32 {

struct WindowActions {
    std::function<void(std::stop_token)> copy, email, request, admin, stop;
};
// Runs one action on a task of its own.
using TaskStarter = std::function<void(std::function<void(std::stop_token)>)>;

class WinWindow final : public host::Ui {
public:
    WinWindow() = default;
    ~WinWindow() override;
    WinWindow(const WinWindow&) = delete;
    WinWindow& operator=(const WinWindow&) = delete;

    // Creates the window and its controls (shown at once). Until then the
    // host::Ui calls change nothing.
    void build(const std::string& title, bool hasChannel, const std::map<std::string, std::string>& labels);
    void setActions(WindowActions actions, TaskStarter start);
    void hideAdmin();
    // The message loop; returns when the window has been destroyed.
    void run();
    HWND handle() const { return hwnd_; }

    void showCode(const std::string& code) override;
    void showLink(const std::string& link) override;
    void setStatus(host::StatusKind kind, const std::string& text) override;
    void setActive(bool active) override;
    bool askConsent(const std::string& caption, const std::string& question, std::stop_token stop) override;
    void setRequestEnabled(bool enabled) override;
    // The window's title says that a session runs; "" gives back the title
    // it was built with.
    void setSessionTitle(const std::string& title) override;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void command(int id);
    LRESULT colourStatic(HDC dc, HWND control);
    HFONT font(FontKind kind, double scale);

    struct FontDeleter {
        void operator()(HFONT f) const { DeleteObject(f); }
    };

    std::string title_;  // set by build, before any other thread calls in
    HWND hwnd_ = nullptr;
    HWND code_ = nullptr;
    HWND link_ = nullptr;
    HWND status_ = nullptr;
    HWND request_ = nullptr;
    HWND admin_ = nullptr;
    HWND stop_ = nullptr;
    std::atomic<int> statusKind_{0};
    std::vector<std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>> fonts_;
    WindowActions actions_;
    TaskStarter start_;
};

}  // namespace zintra::platform::win32
