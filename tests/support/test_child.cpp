// Stands in for a program that velkaro.exe starts. With "--linger SECONDS" it stays that long: a
// launcher that outlives its parent. Otherwise it notes its command line in launched.txt beside
// itself and ends: a cmd.exe planted beside velkaro.exe.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--linger") {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) * 1000);
        return 0;
    }
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring note(self, length);
    note = note.substr(0, note.find_last_of(L"\\/") + 1) + L"launched.txt";
    const HANDLE file = CreateFileW(note.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const std::string line = std::string(GetCommandLineA()) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
