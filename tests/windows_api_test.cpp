// Windows behaviour that Wine shows as Windows does: sockets and handles kept from child processes,
// the listener bound for itself alone, the browser launch's failure texts, console output through
// WriteConsoleW, the service's SID and what its log folder moves aside, the TLS key's life in the
// user's key store, this process as the process listing opens it, and the web configuration's
// files refused unless they are files on a disk. The launch's and the service's steps are private to their
// layers; this test looks inside on purpose.
#include "access/stored_keys.h"
#include "access/tls_context.h"
#include "config_files.h"
#include "console/console.h"
#include "http/router.h"
#include "http/server.h"
#include "key_sweep.h"
#include "launch.h"
#include "log_folder.h"
#include "sysinfo/process_list.h"
#include "win32/handles.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

HANDLE handleOf(SOCKET socket) { return reinterpret_cast<HANDLE>(socket); }

// The helper program beside this test.
std::wstring testChild() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"velkaro_test_child.exe";
}

// A child that stays half a minute unless ended first, as a long-lived launcher would.
class LingeringChild {
public:
    explicit LingeringChild(DWORD id) : process_(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {}
    ~LingeringChild() {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 5000);
    }
    bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

private:
    win32::Handle process_;
};

struct StartedChild {
    win32::Handle process;
    DWORD id = 0; // 0: it could not be started
};

StartedChild startChild(std::wstring lingerSeconds, bool inheritHandles) {
    std::wstring commandLine = L"velkaro_test_child --linger " + lingerSeconds;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(testChild().c_str(), commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child))
        return {};
    CloseHandle(child.hThread);
    return {win32::Handle(child.hProcess), child.dwProcessId};
}

// Starts the child the careless way: every inheritable handle of this process goes with it.
DWORD startInheritingEverything() { return startChild(L"30", true).id; }

// Whether a new listener can take the port on every interface, as velkaro.exe's next start would.
bool portIsFree(std::uint16_t port) {
    asio::io_context io;
    tcp::acceptor again(io);
    boost::system::error_code ec;
    again.open(tcp::v6(), ec);
    if (!ec) again.set_option(asio::ip::v6_only(false), ec);
    if (!ec) again.bind({tcp::v6(), port}, ec);
    return !ec;
}

// Whether the other end of the connection is closed everywhere: bytes sent to a closed socket
// bring back a reset, which makes a later send fail; a socket still held somewhere takes them.
bool resetWhenWrittenTo(tcp::socket& connection) {
    using namespace std::chrono_literals;
    boost::system::error_code ec;
    for (int tries = 0; tries < 50 && !ec; ++tries) {
        asio::write(connection, asio::buffer("x", 1), ec);
        if (!ec) std::this_thread::sleep_for(100ms);
    }
    return ec == asio::error::connection_reset || ec == asio::error::connection_aborted;
}

struct StopOnLeaving {
    asio::io_context& io;
    ~StopOnLeaving() { io.stop(); }
};

// The TLS keys of this process in the user's stores, CNG's and CryptoAPI's, by name.
bool ownTlsKey(const std::wstring& name) {
    wchar_t pid[16];
    swprintf(pid, 16, L" %010lu ", GetCurrentProcessId());
    return name.starts_with(L"Velkaro TLS ") && name.find(pid) != std::wstring::npos;
}

bool anyTlsKey(const std::wstring& name) { return name.starts_with(L"Velkaro TLS "); }

std::set<std::wstring> cngTlsKeys(bool (*wanted)(const std::wstring&) = ownTlsKey) {
    std::set<std::wstring> names;
    NCRYPT_PROV_HANDLE opened = 0;
    if (NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) return names;
    const win32::NcryptObject provider(opened);
    void* state = nullptr;
    NCryptKeyName* key = nullptr;
    // Wine lists none (NCryptEnumKeys is not supported there): its CNG imports no private key either.
    for (int i = 0; i < 100000 && NCryptEnumKeys(provider.get(), nullptr, &key, &state, NCRYPT_SILENT_FLAG) == ERROR_SUCCESS; ++i) {
        if (key->dwLegacyKeySpec == 0 && wanted(key->pszName)) names.insert(key->pszName); // not CryptoAPI's
        NCryptFreeBuffer(key);
    }
    if (state != nullptr) NCryptFreeBuffer(state);
    return names;
}

std::set<std::wstring> cryptoApiTlsKeys(bool (*wanted)(const std::wstring&) = ownTlsKey) {
    std::set<std::wstring> names;
    HCRYPTPROV opened = 0;
    if (!CryptAcquireContextW(&opened, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return names;
    const win32::CryptoProvider provider(opened);
    char name[1024]; // PP_ENUMCONTAINERS gives ANSI names
    DWORD flags = CRYPT_FIRST;
    for (int i = 0; i < 100000; ++i, flags = 0) {
        DWORD size = sizeof name;
        if (!CryptGetProvParam(provider.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
        const std::wstring wide(name, name + strnlen(name, sizeof name));
        if (wanted(wide)) names.insert(wide);
    }
    return names;
}

// The name the context made after the one given: its sequence, the last ten digits, plus one.
std::wstring nextName(const std::wstring& name) {
    wchar_t sequence[16];
    swprintf(sequence, 16, L"%010lu", std::wcstoul(name.c_str() + name.size() - 10, nullptr, 10) + 1);
    return name.substr(0, name.size() - 10) + sequence;
}

// What a killed server of the same pid would have left under `name`.
void leaveKeyBehind(const std::wstring& name, bool cng) {
    if (cng) {
        NCRYPT_PROV_HANDLE opened = 0;
        ASSERT_EQ(NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0), ERROR_SUCCESS);
        const win32::NcryptObject provider(opened);
        NCRYPT_KEY_HANDLE created = 0;
        ASSERT_EQ(NCryptCreatePersistedKey(provider.get(), &created, BCRYPT_RSA_ALGORITHM, name.c_str(), 0, 0), ERROR_SUCCESS);
        const win32::NcryptObject key(created);
        ASSERT_EQ(NCryptFinalizeKey(key.get(), NCRYPT_SILENT_FLAG), ERROR_SUCCESS);
        return;
    }
    HCRYPTPROV opened = 0;
    ASSERT_TRUE(CryptAcquireContextW(&opened, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET | CRYPT_SILENT))
        << GetLastError();
    CryptReleaseContext(opened, 0);
}

// Whether the key under `name` would give its private half away.
bool exportable(const std::wstring& name, bool cng) {
    if (cng) {
        NCRYPT_PROV_HANDLE opened = 0;
        if (NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) return true;
        const win32::NcryptObject provider(opened);
        NCRYPT_KEY_HANDLE key = 0;
        if (NCryptOpenKey(provider.get(), &key, name.c_str(), 0, NCRYPT_SILENT_FLAG) != ERROR_SUCCESS) return true;
        const win32::NcryptObject owned(key);
        DWORD policy = ~0u, size = 0;
        if (NCryptGetProperty(key, NCRYPT_EXPORT_POLICY_PROPERTY, reinterpret_cast<BYTE*>(&policy), sizeof policy, &size,
                              NCRYPT_SILENT_FLAG) != ERROR_SUCCESS)
            return true;
        return policy != 0;
    }
    HCRYPTPROV opened = 0;
    if (!CryptAcquireContextW(&opened, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_SILENT)) return true;
    const win32::CryptoProvider provider(opened);
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, &key)) return true;
    DWORD size = 0;
    const bool exported = CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
    CryptDestroyKey(key);
    return exported;
}

// The context of two fixture files, read as the server reads them.
std::expected<std::shared_ptr<access_control::TlsContext>, access_control::ConfigError>
tlsContextOf(const std::string& certificate, const std::string& key) {
    access_control::TlsServerConfig config;
    config.certFile = std::string(VELKARO_FIXTURES) + "/tls/" + certificate;
    config.keyFile = std::string(VELKARO_FIXTURES) + "/tls/" + key;
    const auto certificateText = access_control::readConfigFile(config.certFile);
    const auto keyText = access_control::readConfigFile(config.keyFile);
    if (!certificateText || !keyText) return std::unexpected(access_control::ConfigError{0, "", "fixture not read"});
    return access_control::makeTlsContext(config, {certificateText->text(), keyText->text(), {}});
}

// A named pipe or a device named as a certificate would make ReadFile wait for data: refused by
// its type, before any read, as a FIFO is on Linux.
TEST(ConfigFiles, OnlyFilesOnADiskAreRead) {
    const std::wstring pipeName = L"\\\\.\\pipe\\velkaro-config-test-" + std::to_wstring(GetCurrentProcessId());
    const win32::Handle pipe(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                              4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe) << GetLastError();
    for (const std::wstring& name : {pipeName, std::wstring(L"NUL")}) {
        const auto read = access_control::readConfigFile(name);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().reason, "not a regular file");
    }
    const auto fixture = access_control::readConfigFile(std::string(VELKARO_FIXTURES) + "/tls/server-rsa.crt");
    ASSERT_TRUE(fixture) << fixture.error().reason;
    EXPECT_TRUE(fixture->text().starts_with("-----BEGIN CERTIFICATE-----"));
    const auto status = access_control::statusOf(std::string(VELKARO_FIXTURES) + "/tls/server-rsa.crt");
    EXPECT_TRUE(status.present && status.regular);
    EXPECT_EQ(status.size, fixture->size());
    EXPECT_NE(status.changed, 0);
    EXPECT_FALSE(access_control::statusOf(std::string(VELKARO_FIXTURES) + "/tls/no-such-file").present);
}

// SChannel opens the server's key by name in LSASS: the key is in the user's store while its
// context lives (Wine: a CryptoAPI container, since its CNG imports no private key), a name a
// killed process left is taken over, and nothing stays once the contexts go.
TEST(TlsKey, NamedInTheUsersStoreWhileItsContextLives) {
    ASSERT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());
    auto first = tlsContextOf("server-rsa.crt", "server-rsa.pkcs1.key");
    ASSERT_TRUE(first) << first.error().message;
    const auto cng = cngTlsKeys(), cryptoApi = cryptoApiTlsKeys();
    ASSERT_EQ(cng.size() + cryptoApi.size(), 1u);
    const auto firstName = cng.empty() ? *cryptoApi.begin() : *cng.begin();
    EXPECT_FALSE(exportable(firstName, !cng.empty()));

    const auto leftBehind = nextName(firstName);
    leaveKeyBehind(leftBehind, !cng.empty());
    auto second = tlsContextOf("server-rsa.crt", "server-rsa.pkcs8.key");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(cng.empty() ? cryptoApiTlsKeys() : cngTlsKeys(), (std::set{firstName, leftBehind}));

    first->reset();
    EXPECT_EQ(cng.empty() ? cryptoApiTlsKeys() : cngTlsKeys(), std::set{leftBehind});
    second->reset();
    EXPECT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());

    // An ECDSA key has no CryptoAPI fallback: where CNG refuses it, nothing is left either.
    {
        const auto ec = tlsContextOf("server-ec.crt", "server-ec.sec1.key");
        if (!ec) {
            EXPECT_TRUE(ec.error().message.starts_with("NCryptImportKey: ")) << ec.error().message;
        }
    }
    EXPECT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());
}

// The process ends without unwinding: its stop paths delete the keys its contexts still hold, and
// a context that goes afterwards finds its key gone without harm.
TEST(TlsKey, TheStopPathsDeleteTheKeysOfLivingContexts) {
    ASSERT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());
    auto first = tlsContextOf("server-rsa.crt", "server-rsa.pkcs1.key");
    ASSERT_TRUE(first) << first.error().message;
    auto second = tlsContextOf("server-rsa.crt", "server-rsa.pkcs8.key");
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_EQ(cngTlsKeys().size() + cryptoApiTlsKeys().size(), 2u);
    first->reset(); // unlisted with its key: the stop paths do not touch it again
    ASSERT_EQ(cngTlsKeys().size() + cryptoApiTlsKeys().size(), 1u);

    access_control::deleteStoredKeys();
    EXPECT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());
    second->reset();
    EXPECT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());

    // A context loaded afterwards (a reload) is listed again.
    auto later = tlsContextOf("server-rsa.crt", "server-rsa.pkcs1.key");
    ASSERT_TRUE(later) << later.error().message;
    access_control::deleteStoredKeys();
    EXPECT_TRUE(cngTlsKeys().empty() && cryptoApiTlsKeys().empty());
}

// A child that has ended, its handle still open: its pid still names a process object.
StartedChild endedChild() {
    auto child = startChild(L"0", false);
    if (child.id != 0 && WaitForSingleObject(child.process.get(), 10000) != WAIT_OBJECT_0) child.id = 0;
    return child;
}

std::wstring keyName(std::wstring_view thumbprint, DWORD pid, DWORD sequence,
                     std::uint32_t machine = access_control::thisMachineTag()) {
    wchar_t name[80];
    swprintf(name, 80, L"Velkaro TLS %ls %08lx %010lu %010lu", std::wstring(thumbprint).c_str(),
             static_cast<unsigned long>(machine), pid, sequence);
    return name;
}

// Each run of the console server or the service ends without unwinding and leaves its key: the
// next load deletes those of this computer's processes that are gone, and only those.
TEST(TlsKey, ALoadDeletesTheKeysOfServersNoLongerRunning) {
    const auto ended = endedChild();
    const auto dead = ended.id;
    ASSERT_NE(dead, 0u);
    const DWORD alive = startInheritingEverything();
    ASSERT_NE(alive, 0u);
    const LingeringChild aliveChild(alive);
    ASSERT_TRUE(aliveChild.running());
    const struct {
        std::wstring name;
        bool stays;
    } cases[] = {
        {keyName(L"0123456789abcdef", dead, 1), false},
        {keyName(L"fedcba9876543210", dead, 4000000000u), false},
        {keyName(L"0123456789abcdef", alive, 1), true},
        {keyName(L"0123456789abcdef", GetCurrentProcessId(), 4000000000u), true},
        {keyName(L"0123456789abcdef", dead, 1) + L" copy", true},
        {keyName(L"0123456789abcdef", dead, 2, access_control::thisMachineTag() + 1), true}, // another computer's
    };
    // Containers of CryptoAPI, the store both Windows and Wine take them in; the CNG store's keys
    // go by the same rule (key_store_rules_test). Whatever happens, none stays for the next test.
    struct Planted {
        const decltype(cases)& names;
        ~Planted() {
            for (const auto& [name, stays] : names) win32::deleteKeyContainer(name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES);
        }
    } const planted{cases};
    for (const auto& [name, stays] : cases) leaveKeyBehind(name, false);
    std::set<std::wstring> staying;
    for (const auto& [name, stays] : cases)
        if (stays) staying.insert(name);

    auto loaded = tlsContextOf("server-rsa.crt", "server-rsa.pkcs1.key");
    ASSERT_TRUE(loaded) << loaded.error().message;
    std::set<std::wstring> left;
    for (const auto& name : cryptoApiTlsKeys(anyTlsKey))
        if (std::ranges::any_of(cases, [&](const auto& leftBehind) { return leftBehind.name == name; })) left.insert(name);
    EXPECT_EQ(left, staying);
    EXPECT_EQ(cngTlsKeys().size() + cryptoApiTlsKeys().size(), 2u) << "the new key beside the one left under this pid";

    loaded->reset();
}

TEST(KeptFromChildren, ListenerAndConnectionsDoNotOutliveTheServer) {
    std::uint16_t port = 0;
    asio::io_context client;
    tcp::socket connection(client);
    std::optional<LingeringChild> child;
    {
        asio::io_context io;
        http::Router router;
        auto acceptor = http::listen(io.get_executor(), 0);
        ASSERT_TRUE(acceptor) << acceptor.error();
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(handleOf(acceptor->native_handle()), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "the listener must not be inheritable";
        BOOL exclusive = FALSE;
        int size = sizeof exclusive;
        ASSERT_EQ(getsockopt(acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                             reinterpret_cast<char*>(&exclusive), &size),
                  0);
        EXPECT_TRUE(exclusive) << "another program could take the port over with SO_REUSEADDR";
        port = acceptor->local_endpoint().port();
        asio::co_spawn(io, http::serve(std::move(*acceptor), router), asio::detached);
        std::jthread server([&io] { io.run(); });
        const StopOnLeaving stop{io}; // before the server thread is joined, however the block is left

        // One request answered, so that the server holds an accepted socket.
        connection.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        asio::write(connection, asio::buffer(request));
        char head[12];
        asio::read(connection, asio::buffer(head));
        ASSERT_EQ(std::string_view(head, 9), "HTTP/1.1 ");

        child.emplace(startInheritingEverything());
        ASSERT_TRUE(child->running());
    } // the server's sockets close here, while the child lives on

    // Under Wine, closing a connection the child also holds waits until the child ends.
    EXPECT_TRUE(child->running()) << "closing the server waited for the child, which kept a socket";
    // The server shuts its side down before closing, so the client sees the end either way; only
    // a socket closed everywhere answers what is sent to it with a reset. The reset also ends the
    // server's half-closed end, which would otherwise hold the port until the client closes.
    EXPECT_TRUE(resetWhenWrittenTo(connection)) << "the child kept the accepted socket";
    EXPECT_TRUE(portIsFree(port)) << "the child kept the listening socket";
    EXPECT_TRUE(child->running());
}

TEST(KeptFromChildren, LauncherInheritsNothingButTheNullDevice) {
    // A listener made as Asio makes them: inheritable.
    asio::io_context io;
    tcp::acceptor listener(io, {tcp::v6(), 0});
    const auto port = listener.local_endpoint().port();
    ASSERT_TRUE(SetHandleInformation(handleOf(listener.native_handle()), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));

    const auto started = browser::startDetached(testChild(), L"velkaro_test_child --linger 30");
    ASSERT_TRUE(started) << started.error();
    const LingeringChild child(*started);
    ASSERT_TRUE(child.running());
    listener.close();
    EXPECT_TRUE(portIsFree(port)) << "the launcher kept the listening socket";
}

// Sets an environment variable for one test and puts the old value back.
class EnvironmentVariable {
public:
    EnvironmentVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            old_.emplace(size, L'\0');
            old_->resize(GetEnvironmentVariableW(name, old_->data(), size));
        }
        SetEnvironmentVariableW(name, value);
    }
    ~EnvironmentVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

TEST(BrowserLaunch, InterpreterFromTheSystemFolderAndTheFailureTexts) {
    const EnvironmentVariable path(L"PATH", L"");
    const auto folder = browser::systemFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(browser::commandInterpreter(folder), *folder + L"\\cmd.exe") << "whatever %PATH% holds";

    EXPECT_EQ(browser::startThrough(std::nullopt, "http://localhost:8888").error(),
              "exec: \"cmd\": executable file not found in %PATH%");
    const auto missing = browser::startThrough(*folder + L"\\no-such-dir\\cmd.exe", "http://localhost:8888");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("exec: \"cmd\": ")) << missing.error();
    EXPECT_GT(missing.error().size(), std::string_view("exec: \"cmd\": ").size()) << "the OS's reason follows";
}

// The cells of a console buffer's first rows, as text.
std::wstring screenText(HANDLE buffer, SHORT rows) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer, &info);
    std::wstring text;
    for (SHORT row = 0; row < rows; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(buffer, line.data(), static_cast<DWORD>(line.size()), {0, row}, &read);
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += line + L"\n";
    }
    return text;
}

// This process, opened after the snapshot, is known for the one listed by its creation time: its
// account and image path are shown, the account by its SID at once and by its name once looked up.
TEST(ProcessList, OwnProcessShowsItsAccountAndImagePath) {
    using namespace std::chrono_literals;
    const sysinfo::System system;
    const auto self = GetCurrentProcessId();
    std::optional<sysinfo::ProcessEntry> own;
    for (int tries = 0; tries < 200; ++tries) {
        const auto listing = sysinfo::listProcesses(system);
        ASSERT_TRUE(listing) << listing.error();
        const auto found = std::ranges::find(listing->processes, self, &sysinfo::ProcessEntry::pid);
        ASSERT_NE(found, listing->processes.end());
        own = *found;
        ASSERT_TRUE(own->userId && own->user) << "refused as another process";
        EXPECT_TRUE(own->userId->starts_with("S-1-5-")) << *own->userId;
        if (*own->user != *own->userId) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(*own->user, *own->userId) << "the name never came";
    const auto path = sysinfo::readCommandLine(system, self, own->startStamp);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with("velkaro_windows_tests.exe")) << *path;
}

// Inside a log folder kept, an entry through which the folder's rights would reach a file elsewhere
// (a second name of a file, a subfolder) goes into a new folder beside it, whoever owns it. (Who
// owns a file Wine does not keep: that part of the rule is service_rules_test's table.)
TEST(ServiceLogFolder, LinksAndSubfoldersInsideAreMovedAside) {
    wchar_t temporary[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temporary), 0u);
    const std::wstring folder = std::wstring(temporary) + L"velkaro-log-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring outside = folder + L".outside";
    {
        const win32::Handle file(CreateFileW(outside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
    }
    ASSERT_TRUE(CreateHardLinkW((folder + L"\\velkaro.log").c_str(), outside.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\planted").c_str(), nullptr));
    const auto sid = service::serviceSid();
    ASSERT_TRUE(sid) << sid.error();

    const auto moved = service::moveUntrustedEntriesAside(folder, *sid);
    ASSERT_TRUE(moved) << moved.error();
    const auto exists = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    EXPECT_FALSE(exists(folder + L"\\velkaro.log"));
    EXPECT_FALSE(exists(folder + L"\\planted"));
    std::wstring aside;
    WIN32_FIND_DATAW found{};
    if (const win32::Owned<HANDLE, &FindClose> search(FindFirstFileW((folder + L".untrusted-*").c_str(), &found)); search)
        aside = std::wstring(temporary) + found.cFileName;
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(exists(aside + L"\\velkaro.log"));
    EXPECT_TRUE(exists(aside + L"\\planted"));
    EXPECT_TRUE(exists(outside)) << "the file the link named is left where it is";

    DeleteFileW((aside + L"\\velkaro.log").c_str());
    RemoveDirectoryW((aside + L"\\planted").c_str());
    RemoveDirectoryW(aside.c_str());
    RemoveDirectoryW(folder.c_str());
    DeleteFileW(outside.c_str());
}

// Needs a console: Wine gives one to a program started on a terminal, as Windows does to one
// started from Explorer or a command prompt.
TEST(ServiceAccount, ItsSidIsDerivedFromItsName) {
    // What `sc showsid Velkaro` prints on Windows: S-1-5-80 and the SHA-1 of "VELKARO" in UTF-16LE.
    const auto sid = service::serviceSid();
    ASSERT_TRUE(sid) << sid.error();
    EXPECT_EQ(*sid, "S-1-5-80-3931837656-2754583322-599014941-4148022990-2259268993");
}

TEST(Console, InteractiveConsoleGetsUnicodeWhateverItsCodePage) {
    ASSERT_NE(GetConsoleWindow(), nullptr) << "run on a console";
    const win32::Handle screen(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                         CONSOLE_TEXTMODE_BUFFER, nullptr));
    ASSERT_TRUE(screen);
    // In code page 437 the UTF-8 bytes, written as they are, would show as other characters.
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(437);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, screen.get());
    SetStdHandle(STD_ERROR_HANDLE, screen.get());
    console::writeStdout("✅ 服务器启动成功！\n");
    console::writeStderr("⚠️ 无法自动打开浏览器\n");
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetConsoleOutputCP(codePage);
    EXPECT_EQ(screenText(screen.get(), 2), L"✅ 服务器启动成功！\n⚠️ 无法自动打开浏览器\n");
}

} // namespace
