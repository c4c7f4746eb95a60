/*
 * Turns an icon or a block of BGRA pixels into PNG bytes held in a string. Both entry points check
 * their input, then pass a callback to a helper that sets up COM and the imaging factory for that
 * one call. The callback wraps its input as a WIC bitmap, scaled if needed, and a shared encoder
 * writes it to a memory stream. Failures come back as errors carrying the HRESULT.
 */
#include "platform/windows/png_wic.h"

#include <objbase.h>
#include <wincodec.h>

#include <fmt/format.h>

namespace quorvane::platform::win {
namespace {

// Releases a COM interface once.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // For calls that return a new reference; the pointer must still be null, as an earlier one would
  // be overwritten without a release.
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// COM for the duration of one call; a thread already in an apartment keeps it.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // S_FALSE, given when COM was already initialised in this mode, also counts as success and
    // must be balanced. RPC_E_CHANGED_MODE added no reference, so nothing is undone.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

std::unexpected<Error> comFailure(std::string_view what, HRESULT hr) {
  // The cast prints the signed HRESULT as its usual hex form, such as 0x80004005 for E_FAIL.
  return Fail(fmt::format("{}: HRESULT 0x{:08x}", what, static_cast<unsigned>(hr)));
}

Expected<std::string> encode(IWICImagingFactory* factory, IWICBitmapSource* source) {
  Com<IStream> stream;
  // TRUE makes the stream free its memory on release, so the bytes have to be copied out while the
  // stream is alive.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(hr)) return comFailure("png stream", hr);
  Com<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  // From here each step runs only if the previous ones succeeded, so hr keeps the first failure
  // and one check after the chain is enough.
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  Com<IWICBitmapFrameEncode> frame;
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = source->GetSize(&width, &height);
  if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr)) hr = frame->WriteSource(source, nullptr);
  // The frame must be committed before the encoder, whose own commit finishes the file.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return comFailure("png encode", hr);

  HGLOBAL memory = nullptr;
  hr = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(hr)) return comFailure("png stream", hr);
  // The length comes from the stream because the memory block behind it may be larger than what
  // was written.
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return comFailure("png stream", hr);
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) return Fail("png stream: cannot read");
  std::string png(static_cast<const char*>(bytes), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return png;
}

Expected<std::string> withFactory(auto&& body) {
  // Declared before the factory so that it is destroyed after it: interfaces must be released
  // before CoUninitialize. Those made inside body are gone once it returns.
  ComScope com;
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return comFailure("imaging component", hr);
  return body(factory.get());
}

}  // namespace

Expected<std::string> IconToPNG(HICON icon, int size) {
  if (icon == nullptr || size <= 0) return Fail("no icon to draw");
  return withFactory([&](IWICImagingFactory* factory) -> Expected<std::string> {
    Com<IWICBitmap> bitmap;
    HRESULT hr = factory->CreateBitmapFromHICON(icon, bitmap.out());
    if (FAILED(hr)) return comFailure("icon bitmap", hr);
    UINT width = 0, height = 0;
    bitmap->GetSize(&width, &height);
    // An icon already at the asked size is encoded directly, which avoids resampling it.
    if (width == static_cast<UINT>(size) && height == static_cast<UINT>(size)) return encode(factory, bitmap.get());
    Com<IWICBitmapScaler> scaler;
    hr = factory->CreateBitmapScaler(scaler.out());
    if (SUCCEEDED(hr)) {
      hr = scaler->Initialize(bitmap.get(), static_cast<UINT>(size), static_cast<UINT>(size),
                              WICBitmapInterpolationModeFant);
    }
    if (FAILED(hr)) return comFailure("icon scale", hr);
    return encode(factory, scaler.get());
  });
}

Expected<std::string> PixelsToPNG(int width, int height, int stride, std::span<const std::uint8_t> bgra) {
  // Rows may be padded but not short: width 3 needs a stride of at least 12, and with 2 rows at
  // least 24 bytes.
  if (width <= 0 || height <= 0 || stride < width * 4 ||
      bgra.size() < static_cast<size_t>(stride) * static_cast<size_t>(height)) {
    return Fail("png encode: pixel buffer does not match its size");
  }
  return withFactory([&](IWICImagingFactory* factory) -> Expected<std::string> {
    Com<IWICBitmap> bitmap;
    // WIC copies the pixels into its own bitmap, so the const_cast only satisfies the parameter
    // type.
    HRESULT hr = factory->CreateBitmapFromMemory(
        static_cast<UINT>(width), static_cast<UINT>(height), GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(stride),
        static_cast<UINT>(bgra.size()), const_cast<BYTE*>(bgra.data()), bitmap.out());
    if (FAILED(hr)) return comFailure("png bitmap", hr);
    return encode(factory, bitmap.get());
  });
}

}  // namespace quorvane::platform::win
