// The Windows Data Protection API in the current user's scope. The three system
// functions are looked up by name at the first call rather than linked, so the
// program starts without Crypt32.dll loaded.
#include <fmt/format.h>
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "dpapi/dpapi.h"
#include "platform/os_error.h"
#include "platform/wipe.h"

namespace orvel::dpapi {
namespace {

// The DPAPI input and output descriptor (DATA_BLOB).
struct dataBlob {
  uint32_t cbData;
  uint8_t* pbData;
};

constexpr DWORD kCryptProtectUIForbidden = 0x1;  // CRYPTPROTECT_UI_FORBIDDEN

using ProtectFn = BOOL(WINAPI*)(dataBlob*, const wchar_t*, dataBlob*, void*, void*, DWORD,
                                dataBlob*);
using UnprotectFn = BOOL(WINAPI*)(dataBlob*, wchar_t**, dataBlob*, void*, void*, DWORD, dataBlob*);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);

struct Procs {
  HMODULE dllcrypt32 = nullptr;
  HMODULE dllkernel32 = nullptr;
  ProtectFn procEncryptData = nullptr;
  UnprotectFn procDecryptData = nullptr;
  LocalFreeFn procLocalFree = nullptr;
  DWORD loadError = 0;
  const char* missing = nullptr;
};

// GetProcAddress returns a generic function pointer; going through void (*)()
// is the sanctioned way to give it its real type.
template <class Fn>
Fn procAs(HMODULE dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

const Procs& procs() {
  static Procs p;
  static std::once_flag once;
  std::call_once(once, [] {
    // Only from the system directory: a Crypt32.dll beside the program or in the
    // working directory must never be picked up instead.
    p.dllcrypt32 = LoadLibraryExW(L"Crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    p.dllkernel32 = LoadLibraryExW(L"Kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (p.dllcrypt32 == nullptr || p.dllkernel32 == nullptr) {
      p.loadError = GetLastError();
      p.missing = p.dllcrypt32 == nullptr ? "Crypt32.dll" : "Kernel32.dll";
      return;
    }
    p.procEncryptData = procAs<ProtectFn>(p.dllcrypt32, "CryptProtectData");
    p.procDecryptData = procAs<UnprotectFn>(p.dllcrypt32, "CryptUnprotectData");
    p.procLocalFree = procAs<LocalFreeFn>(p.dllkernel32, "LocalFree");
    if (p.procEncryptData == nullptr)
      p.missing = "CryptProtectData";
    else if (p.procDecryptData == nullptr)
      p.missing = "CryptUnprotectData";
    else if (p.procLocalFree == nullptr)
      p.missing = "LocalFree";
    if (p.missing != nullptr) p.loadError = GetLastError();
  });
  return p;
}

Error loadFailure(const Procs& p) {
  return Error(fmt::format("load {}: {}", p.missing, platform::WindowsMessage(p.loadError)));
}

// An empty input still gets a valid pointer (with count 0): some DPAPI
// implementations refuse a null pbData even when cbData is 0.
dataBlob newBlob(std::string_view bytes) {
  static uint8_t none = 0;
  if (bytes.empty()) return {0, &none};
  return {static_cast<uint32_t>(bytes.size()),
          reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
}

std::string toByteArray(const dataBlob& b) {
  std::string out = SecretBuffer(b.cbData);
  out.assign(reinterpret_cast<const char*>(b.pbData), b.cbData);
  return out;
}

// Releases the system's output buffer on every way out once a call succeeded.
struct FreeOnExit {
  const Procs& p;
  dataBlob& blob;
  bool wipe = false;
  ~FreeOnExit() {
    if (blob.pbData == nullptr) return;
    if (wipe) platform::Wipe(blob.pbData, blob.cbData);
    p.procLocalFree(reinterpret_cast<HLOCAL>(blob.pbData));
  }
};

}  // namespace

// DPAPI keeps the user's keys itself: there is no key file to make or lose.
Result<std::string> EncryptBytes(std::string_view clear, NewKey) {
  const Procs& p = procs();
  if (p.missing != nullptr) return Fail(Wrap("procencryptdata", loadFailure(p)));
  if (clear.size() > UINT32_MAX) return Fail("procencryptdata: the data is too large to protect");
  dataBlob in = newBlob(clear);
  dataBlob out{0, nullptr};
  if (!p.procEncryptData(&in, nullptr, nullptr, nullptr, nullptr, kCryptProtectUIForbidden, &out)) {
    DWORD code = GetLastError();
    return Fail(Wrap("procencryptdata", Error(platform::WindowsMessage(code))));
  }
  FreeOnExit release{p, out};
  return toByteArray(out);
}

Result<std::string> DecryptBytes(std::string_view blob) {
  const Procs& p = procs();
  if (p.missing != nullptr) return Fail(Wrap("procdecryptdata", loadFailure(p)));
  if (blob.size() > UINT32_MAX) return Fail("procdecryptdata: the data is too large");
  dataBlob in = newBlob(blob);
  dataBlob out{0, nullptr};
  if (!p.procDecryptData(&in, nullptr, nullptr, nullptr, nullptr, kCryptProtectUIForbidden, &out)) {
    DWORD code = GetLastError();
    return Fail(Wrap("procdecryptdata", Error(platform::WindowsMessage(code))));
  }
  // The system's copy holds the clear bytes: wipe it before it is released.
  FreeOnExit release{p, out, true};
  return toByteArray(out);
}

}  // namespace orvel::dpapi
