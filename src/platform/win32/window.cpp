#include "platform/win32/window.hpp"

#include "platform/win32/consent_box.hpp"
#include "platform/win32/system.hpp"
#include "platform/win32/wide.hpp"

namespace zintra::platform::win32 {

namespace {

constexpr wchar_t kClassName[] = L"ZintraWindow";
// WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX: no sizing, no maximising.
constexpr DWORD kWindowStyle = 0x10CA0000;
constexpr COLORREF kCodeColour = RGB(79, 70, 229);
constexpr COLORREF kActiveColour = RGB(200, 30, 30);
constexpr COLORREF kWarningColour = RGB(180, 100, 0);

void setText(HWND control, const std::string& text) {
    if (control == nullptr) return;
    const auto wide = wideText(text);
    SetWindowTextW(control, pointerOf(wide));
}

}  // namespace

WinWindow::~WinWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

HFONT WinWindow::font(FontKind kind, double scale) {
    const FontSpec look = fontSpec(kind);
    HFONT f = CreateFontW(-scaled(look.size, scale), 0, 0, 0, look.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
    fonts_.emplace_back(f);
    return f;
}

void WinWindow::build(const std::string& title, bool hasChannel, const std::map<std::string, std::string>& labels) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const double scale = systemScale();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WinWindow::windowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, L"APP");
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);

    const auto [sw, sh] = screenSize();
    const Box box = windowBox(sw, sh, hasChannel, scale);
    title_ = title;
    const auto wideTitle = wideText(title);
    // The record reaches the window procedure through the creation data.
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, kClassName, pointerOf(wideTitle), kWindowStyle, box.x, box.y, box.w,
                            box.h, nullptr, nullptr, instance, this);

    HFONT fonts[5];
    for (FontKind kind : {FontKind::Title, FontKind::Text, FontKind::Code, FontKind::Emphasis, FontKind::Small}) {
        fonts[static_cast<int>(kind)] = font(kind, scale);
    }
    for (const ControlSpec& c : controlTable(hasChannel)) {
        std::optional<std::wstring> text = std::wstring(c.text);
        if (!c.label.empty()) {
            const auto it = labels.find(std::string(c.label));
            text = wideText(it == labels.end() ? std::string() : it->second);
        }
        HWND control = CreateWindowExW(
            0, std::wstring(c.className).c_str(), pointerOf(text), WS_CHILD | WS_VISIBLE | c.style,
            scaled(c.box.x, scale), scaled(c.box.y, scale), scaled(c.box.w, scale), scaled(c.box.h, scale), hwnd_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.command)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts[static_cast<int>(c.font)]), TRUE);
        switch (c.role) {
            case ControlRole::Code: code_ = control; break;
            case ControlRole::Link: link_ = control; break;
            case ControlRole::Request: request_ = control; break;
            case ControlRole::Status: status_ = control; break;
            case ControlRole::Admin: admin_ = control; break;
            case ControlRole::Stop:
                stop_ = control;
                EnableWindow(stop_, FALSE);
                break;
            case ControlRole::None: break;
        }
    }
}

void WinWindow::setActions(WindowActions actions, TaskStarter start) {
    actions_ = std::move(actions);
    start_ = std::move(start);
}

void WinWindow::hideAdmin() {
    if (admin_ != nullptr) ShowWindow(admin_, SW_HIDE);
}

void WinWindow::run() {
    MSG msg;
    while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void WinWindow::showCode(const std::string& code) { setText(code_, code); }

void WinWindow::showLink(const std::string& link) { setText(link_, link); }

void WinWindow::setStatus(host::StatusKind kind, const std::string& text) {
    statusKind_.store(static_cast<int>(kind));
    if (status_ == nullptr) return;
    setText(status_, text);
    InvalidateRect(status_, nullptr, TRUE);
}

void WinWindow::setActive(bool active) {
    if (hwnd_ == nullptr) return;
    if (active) FlashWindow(hwnd_, TRUE);
    EnableWindow(stop_, active ? TRUE : FALSE);
}

bool WinWindow::askConsent(const std::string& caption, const std::string& question, std::stop_token stop) {
    return askYesNo(caption, question, std::move(stop));
}

void WinWindow::setRequestEnabled(bool enabled) {
    if (request_ != nullptr) EnableWindow(request_, enabled ? TRUE : FALSE);
}

void WinWindow::setSessionTitle(const std::string& title) {
    setText(hwnd_, title.empty() ? title_ : title);
}

LRESULT CALLBACK WinWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(hwnd, message, wParam, lParam);
}

LRESULT WinWindow::handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_COMMAND:
            command(LOWORD(wParam));
            return 0;
        case WM_CTLCOLORSTATIC:
            return colourStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void WinWindow::command(int id) {
    const std::function<void(std::stop_token)>* action = nullptr;
    switch (id) {
        case kCommandCopy: action = &actions_.copy; break;
        case kCommandEmail: action = &actions_.email; break;
        case kCommandRequest: action = &actions_.request; break;
        case kCommandAdmin: action = &actions_.admin; break;
        case kCommandStop: action = &actions_.stop; break;
        default: return;
    }
    if (*action && start_) start_(*action);
}

LRESULT WinWindow::colourStatic(HDC dc, HWND control) {
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    if (control == code_) {
        SetTextColor(dc, kCodeColour);
    } else if (control == status_) {
        const int kind = statusKind_.load();
        if (kind == static_cast<int>(host::StatusKind::Active)) SetTextColor(dc, kActiveColour);
        if (kind == static_cast<int>(host::StatusKind::Warning)) SetTextColor(dc, kWarningColour);
    }
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

}  // namespace zintra::platform::win32
