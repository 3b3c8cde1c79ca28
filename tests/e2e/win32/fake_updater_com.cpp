// A fake of the maker's updater for the end-to-end runs under Wine: an in-process
// automation object (registered by the test under the ProgID
// "Tarvik.TarvikUpdater") whose methods RegisterApplication, UnregisterApplication
// and PingStat append one line each to the file PHOTOSCR_FAKE_UPDATER_LOG names:
// the method, then its arguments in order, tab-separated, UTF-8.
#include <windows.h>
// Automation after windows.h.
#include <oleauto.h>

#include <cstdio>
#include <string>

namespace {

// The position gives the dispatch identifier: RegisterApplication is 1, UnregisterApplication 2
// and PingStat 3. GetIDsOfNames and Invoke both count on it.
const wchar_t* const kMethods[] = {L"RegisterApplication", L"UnregisterApplication", L"PingStat"};
// Counting starts at 1 because 0 is DISPID_VALUE, the default member.
constexpr DISPID kFirstMethod = 1;

// A null BSTR is a valid empty string in Automation, so it is tested before a wstring is made from
// it. Other kinds are converted, so the number 18000 is logged as "18000"; what cannot be
// converted shows as "?".
std::wstring ArgumentText(const VARIANT& argument) {
  if (argument.vt == VT_BSTR) return argument.bstrVal == nullptr ? L"" : argument.bstrVal;
  VARIANT text;
  VariantInit(&text);
  std::wstring result = L"?";
  if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(&argument), 0, VT_BSTR)) && text.bstrVal != nullptr) {
    result = text.bstrVal;
  }
  // Frees the string the conversion allocated; its text has been copied by now.
  VariantClear(&text);
  return result;
}

void Record(const wchar_t* method, const DISPPARAMS* parameters) {
  wchar_t path[MAX_PATH] = {};
  // Without the variable the call is not recorded, yet Invoke still reports success.
  if (GetEnvironmentVariableW(L"PHOTOSCR_FAKE_UPDATER_LOG", path, MAX_PATH) == 0) return;
  std::wstring line = method;
  // Automation passes the arguments last first.
  for (UINT i = parameters->cArgs; i-- > 0;) line += L"\t" + ArgumentText(parameters->rgvarg[i]);
  line += L"\n";
  // The first conversion measures and the second writes. Passing the line's length, and not -1,
  // keeps an ending NUL out of the count and so out of the log.
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
  // Opening to append and closing for each call keeps earlier lines and makes each line readable
  // as soon as the call returns.
  if (FILE* file = _wfopen(path, L"ab")) {
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fclose(file);
  }
}

class Updater final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      // The pointer handed out is a reference of its own, which the caller has to release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names match without regard to case, as Automation expects. An unknown name gets DISPID_UNKNOWN
  // and makes the result an error, while the other names are still resolved. Names of arguments
  // would be looked up among the methods too.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT result = S_OK;
    for (UINT n = 0; n < count; ++n) {
      ids[n] = DISPID_UNKNOWN;
      for (DISPID m = 0; m < static_cast<DISPID>(std::size(kMethods)); ++m) {
        if (lstrcmpiW(names[n], kMethods[m]) == 0) ids[n] = kFirstMethod + m;
      }
      if (ids[n] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // The range test must come before the table is indexed: with three methods, 1 to 3 pass.
    if (id < kFirstMethod || id >= kFirstMethod + static_cast<DISPID>(std::size(kMethods))) return DISP_E_MEMBERNOTFOUND;
    Record(kMethods[id - kFirstMethod], parameters);
    // The methods return no value, so a caller that asks for one gets an empty VARIANT.
    if (result != nullptr) VariantInit(result);
    return S_OK;
  }

 private:
  // Starts at 1 for the creator, which gives that reference up in CreateInstance.
  LONG references_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object, so it must never be deleted: the counts are constants and
  // QueryInterface adds no reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the module
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Updater* updater = new Updater;
    const HRESULT result = updater->QueryInterface(id, out);
    // Drops the creator's reference. After a successful query the count went from 1 to 2 and
    // returns to 1, held by the caller; after a failed one it falls to 0 and the object is
    // deleted.
    updater->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// The class identifier is not looked at: whichever class the registry maps to this DLL gets the
// same factory.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID id, void** out) {
  return g_factory.QueryInterface(id, out);
}

// Refusing to unload keeps the static factory and the objects' code in memory while pointers to
// them may still be in use.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
