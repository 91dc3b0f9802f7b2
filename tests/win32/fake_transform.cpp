#include "fake_transform.hpp"

#include <cstring>

namespace zintra::platform::win32::testing {

namespace {

// Formats as lower-case hex with a 0x prefix, and 16 characters hold any 32-bit value.
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Writes bytes into the first buffer of a sample.
bool fill(IMFSample* sample, const std::vector<std::uint8_t>& bytes) {
    ComRef<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, buffer.put()))) return false;
    BYTE* data = nullptr;
    DWORD max = 0;
    if (FAILED(buffer->Lock(&data, &max, nullptr))) return false;
    // If the bytes exceed the buffer's maximum, nothing is copied, the current length is set to 0
    // and fill returns false.
    const bool fits = bytes.size() <= max;
    if (fits) std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(fits ? static_cast<DWORD>(bytes.size()) : 0);
    return fits;
}

}  // namespace

HRESULT FakeTransform::QueryInterface(REFIID riid, void** out) {
    // Only IUnknown and IMFTransform are answered; the AddRef follows COM's rule that a returned
    // interface carries a reference, which refs_ counts for tests to check.
    if (riid == IID_IUnknown || riid == mfguid::kTransformInterface) {
        *out = static_cast<IMFTransform*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeTransform::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
    calls.push_back("GetOutputStreamInfo " + std::to_string(stream));
    // providesSamples decides which side allocates the output sample in ProcessOutput.
    info->dwFlags = providesSamples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
    info->cbSize = streamInfoSize;
    return S_OK;
}

HRESULT FakeTransform::GetAttributes(IMFAttributes** out) {
    calls.push_back("GetAttributes");
    // The attribute store is made once, on the first call, from a media type; each call then hands
    // out a new reference to that same object.
    if (!attributes && FAILED(api_.createMediaType(attributes.put()))) return E_FAIL;
    attributes->AddRef();
    *out = attributes.get();
    return S_OK;
}

HRESULT FakeTransform::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
    calls.push_back("GetOutputAvailableType " + std::to_string(stream) + " " + std::to_string(index));
    // Every stream and index is answered the same way, through createMediaType, with no
    // end-of-list result.
    return api_.createMediaType(type);
}

HRESULT FakeTransform::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
    calls.push_back("SetInputType " + std::to_string(stream) + " " + std::to_string(flags));
    // The AddRef gives the stored ComRef a reference of its own, since the caller keeps the one it
    // passed; the type is kept even when the scripted result is a failure.
    type->AddRef();
    inputType = ComRef<IMFMediaType>(type);
    return setInputTypeResult;
}

HRESULT FakeTransform::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
    calls.push_back("SetOutputType " + std::to_string(stream) + " " + std::to_string(flags));
    type->AddRef();
    outputType = ComRef<IMFMediaType>(type);
    return setOutputTypeResult;
}

HRESULT FakeTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
    calls.push_back("ProcessMessage " + hex(static_cast<unsigned>(message)) + " " + std::to_string(param));
    return S_OK;
}

HRESULT FakeTransform::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
    calls.push_back("ProcessInput " + std::to_string(stream) + " " + std::to_string(flags));
    // Times start at -1 and the getters' results are not checked, so sampleTimes gets one entry
    // for every call.
    LONGLONG time = -1, duration = -1;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    sampleTimes.emplace_back(time, duration);
    ComRef<IMFMediaBuffer> buffer;
    std::vector<std::uint8_t> bytes;
    // The bytes are read through one contiguous buffer; if that or Lock fails, an empty entry is
    // still pushed, so inputs stays one entry per call.
    if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.put()))) {
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            bytes.assign(data, data + length);
            buffer->Unlock();
        }
    }
    inputs.push_back(std::move(bytes));
    return processInputResult;
}

HRESULT FakeTransform::ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    ++outputCalls;
    calls.push_back("ProcessOutput " + std::to_string(flags) + " " + std::to_string(count));
    *status = 0;
    // A default OutputStep is NeedMoreInput, so an empty script gives that answer.
    OutputStep step;
    if (!outputs.empty()) {
        step = outputs.front();
        outputs.pop_front();
    }
    MFT_OUTPUT_DATA_BUFFER& out = buffers[0];
    switch (step.kind) {
        // Each Kind returns one fixed result; only Fail uses the step's own hr.
        case OutputStep::Kind::NeedMoreInput: return static_cast<HRESULT>(0xC00D6D72);
        case OutputStep::Kind::StreamChange: return static_cast<HRESULT>(0xC00D6D61);
        case OutputStep::Kind::Fail: return step.hr;
        case OutputStep::Kind::NoSample:
            // NoSample reports success while giving back no sample.
            out.pSample = nullptr;
            return S_OK;
        case OutputStep::Kind::Bytes:
            if (providesSamples) {
                ComRef<IMFSample> sample;
                ComRef<IMFMediaBuffer> buffer;
                api_.createSample(sample.put());
                // The buffer is 16 bytes larger than the payload, so fill has room for it.
                api_.createMemoryBuffer(static_cast<DWORD>(step.bytes.size() + 16), buffer.put());
                sample->AddBuffer(buffer.get());
                fill(sample.get(), step.bytes);
                // The caller gets one reference; we keep one to look at later.
                sample->AddRef();
                out.pSample = sample.get();
                providedSamples.push_back(std::move(sample));
                return S_OK;
            }
            // When the caller supplies the sample, a null one, or one too small for the bytes,
            // gives E_INVALIDARG.
            if (out.pSample == nullptr || !fill(out.pSample, step.bytes)) return E_INVALIDARG;
            return S_OK;
    }
    // Reached only for a Kind value outside the listed cases.
    return E_UNEXPECTED;
}

}  // namespace zintra::platform::win32::testing
