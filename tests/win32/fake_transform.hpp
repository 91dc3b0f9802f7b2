#pragma once
// FakeTransform: an IMFTransform of our own that stands in for the system's
// H.264 encoder. It records the calls the encoder makes, keeps the media types
// it is given, and answers ProcessOutput from a script of outcomes. Reference
// counted like a real COM object, so tests can see that every reference the
// encoder took was given back.

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32/com_ref.hpp"
#include "platform/win32/mf_api.hpp"

namespace zintra::platform::win32::testing {

struct OutputStep {
    enum class Kind { NeedMoreInput, StreamChange, Bytes, Fail, NoSample } kind = Kind::NeedMoreInput;
    std::vector<std::uint8_t> bytes;  // for Bytes
    HRESULT hr = E_FAIL;              // for Fail
};

// COM interfaces are released, never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeTransform final : public IMFTransform {
public:
    explicit FakeTransform(const MfApi& api) : api_(api) {}

    // Set before the encoder opens the transform.
    bool providesSamples = false;
    DWORD streamInfoSize = 0;
    HRESULT setOutputTypeResult = S_OK;
    HRESULT setInputTypeResult = S_OK;
    HRESULT processInputResult = S_OK;
    // ProcessOutput answers these in order, then NeedMoreInput.
    std::deque<OutputStep> outputs;

    // What the encoder did.
    std::vector<std::string> calls;
    ComRef<IMFMediaType> outputType, inputType;
    ComRef<IMFMediaType> attributes;  // the transform's own attribute store
    std::vector<std::pair<LONGLONG, LONGLONG>> sampleTimes;  // time, duration per input
    std::vector<std::vector<std::uint8_t>> inputs;           // the NV12 bytes per input
    std::vector<ComRef<IMFSample>> providedSamples;
    int outputCalls = 0;

    ULONG references() const { return refs_.load(); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test

    // IMFTransform
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override;
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override;
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override;

private:
    const MfApi& api_;
    std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

// The reference count of a COM object other than the caller's own one.
inline ULONG otherReferences(IUnknown* p) {
    p->AddRef();
    return p->Release() - 1;
}

}  // namespace zintra::platform::win32::testing
