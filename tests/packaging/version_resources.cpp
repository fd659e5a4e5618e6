// Prints what Windows reads from a program's resources, for version_resources_test.sh: every
// string of its version resource, per translation, and how many icons it carries.
//
//   version_resources.exe PROGRAM.exe
//
// One line per value, in UTF-8: "LLLLCCCC Name=Value" (the translation's language and code
// page in hexadecimal, as the block is named), then "icons=N" (icon groups). Exit 1 when the
// program has no version resource or cannot be loaded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Utf8(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: version_resources PROGRAM.exe\n", stderr);
    return 2;
  }
  const wchar_t* program = argv[1];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  if (size == 0) {
    std::fputs("no version resource\n", stderr);
    return 1;
  }
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(program, 0, size, info.data())) {
    std::fputs("GetFileVersionInfoW failed\n", stderr);
    return 1;
  }
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &bytes)) {
    std::fputs("no translation list\n", stderr);
    return 1;
  }
  const wchar_t* const names[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                  L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                  L"ProductName",  L"ProductVersion"};
  for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
    wchar_t block[16];
    swprintf(block, 16, L"%04x%04x", translations[i].language, translations[i].codePage);
    for (const wchar_t* name : names) {
      const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
      wchar_t* value = nullptr;
      UINT length = 0;
      if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        continue;
      // The length counts the terminating zero when there is one.
      while (length > 0 && value[length - 1] == L'\0') --length;
      Print(Utf8(block) + " " + Utf8(name) + "=" + Utf8(std::wstring_view(value, length)));
    }
  }
  HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fputs("cannot load the program as data\n", stderr);
    return 1;
  }
  int icons = 0;
  EnumResourceNamesW(
      module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */,
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&icons));
  FreeLibrary(module);
  Print("icons=" + std::to_string(icons));
  return 0;
}
