// The updater as the COM automation object "Tarvik.TarvikUpdater", called by
// method name through IDispatch.

#include "platform/updater_bus.h"

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <vector>

namespace platform {

// dispatch is an owned reference, null until Create succeeds; oleInitialized records that an
// OleUninitialize is owed.
struct UpdaterObject::State {
  bool oleInitialized = false;
  IDispatch* dispatch = nullptr;
};

namespace {

const wchar_t kProgId[] = L"Tarvik.TarvikUpdater";

// Automation strings hold the 8-bit text widened from the ANSI code page.
BSTR AnsiToBstr(const std::string& text) {
  const int length = static_cast<int>(text.size());
  // MultiByteToWideChar fails on a zero length, so empty text skips it and becomes an empty BSTR;
  // null is left to mean a failed allocation. The caller frees the result.
  const int chars = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
  if (out != nullptr && chars > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, out, chars);
  return out;
}

}  // namespace

UpdaterObject::UpdaterObject() : state_(std::make_unique<State>()) {}

UpdaterObject::~UpdaterObject() {
  // The object must be released while OLE is still initialized on the thread, hence this order.
  if (state_->dispatch != nullptr) state_->dispatch->Release();
  if (state_->oleInitialized) OleUninitialize();
}

UpdaterStatus UpdaterObject::Create() {
  if (state_->dispatch != nullptr) return UpdaterStatus::kOk;
  // S_FALSE, meaning already initialized, also passes SUCCEEDED and needs its own balancing
  // OleUninitialize. The flag keeps repeated Create calls from adding more.
  if (!state_->oleInitialized) state_->oleInitialized = SUCCEEDED(OleInitialize(nullptr));
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(kProgId, &clsid))) return UpdaterStatus::kNotInstalled;
  IUnknown* unknown = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
    return UpdaterStatus::kNotInstalled;
  }
  HRESULT hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&state_->dispatch));
  // dispatch holds its own reference after QueryInterface, so this one is dropped on success and
  // failure alike.
  unknown->Release();
  if (FAILED(hr)) {
    state_->dispatch = nullptr;
    return UpdaterStatus::kCallFailed;
  }
  return UpdaterStatus::kOk;
}

// Needs a successful Create first. The method's name is resolved to its DISPID on every call, and
// any return value is discarded.
UpdaterStatus UpdaterObject::Invoke(std::string_view method, std::span<const UpdaterArgument> arguments) {
  if (state_->dispatch == nullptr) return UpdaterStatus::kCallFailed;
  BSTR name = AnsiToBstr(std::string(method));
  if (name == nullptr) return UpdaterStatus::kCallFailed;
  DISPID id = 0;
  LPOLESTR names[] = {name};
  HRESULT hr = state_->dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
  SysFreeString(name);
  if (FAILED(hr)) return UpdaterStatus::kCallFailed;

  // Automation lists positional arguments last first.
  std::vector<VARIANTARG> values(arguments.size());
  bool built = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // With three arguments, argument 0 goes to slot 2 and argument 2 to slot 0.
    VARIANTARG& value = values[arguments.size() - 1 - i];
    VariantInit(&value);
    if (const auto* text = std::get_if<std::string>(&arguments[i])) {
      value.vt = VT_BSTR;
      value.bstrVal = AnsiToBstr(*text);
      // A failed allocation doesn't stop the loop; it only prevents the call, and the cleanup
      // below still covers the whole array.
      built = built && value.bstrVal != nullptr;
    } else {
      value.vt = VT_I4;
      value.lVal = std::get<std::int32_t>(arguments[i]);
    }
  }
  if (built) {
    DISPPARAMS parameters = {values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    VARIANT result;
    VariantInit(&result);
    hr = state_->dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result,
                                  nullptr, nullptr);
    VariantClear(&result);
  }
  // Frees the argument strings, which stay the caller's property after Invoke; integers need no
  // freeing.
  for (VARIANTARG& value : values) VariantClear(&value);
  // If building failed, hr still holds the successful name lookup, so built must be tested as
  // well.
  return built && SUCCEEDED(hr) ? UpdaterStatus::kOk : UpdaterStatus::kCallFailed;
}

}  // namespace platform
