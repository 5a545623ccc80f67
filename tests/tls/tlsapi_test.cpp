// SPDX-License-Identifier: MIT
// The TLS library binding against stand-in libraries built beside the test: the order of the
// file names, failed and repeated loads, unloading, and the defaults of missing functions.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tlsapi.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string>& Log() {
    // Never deleted, so the log still exists if a library reports its unloading while the process
    // exits.
    static auto* log = new std::vector<std::string>();
    return *log;
}
// Run when a stand-in's SSL_connect reports itself.
std::function<void()>* g_onConnect = nullptr;

}  // namespace

// Every stand-in call lands here (found by name in the test program).
extern "C" __attribute__((visibility("default"))) void hopcheck_standin_log(const char* Text) {
    {
        // The inner block releases the mutex before the hook runs, so a hook that logs or takes
        // the log cannot deadlock on it.
        std::lock_guard<std::mutex> guard(g_logMutex);
        Log().push_back(Text);
    }
    if (std::string(Text) == "SSL_connect" && g_onConnect) (*g_onConnect)();
}

namespace hopcheck {
namespace {

const std::string kSsl = STANDIN_SSL_PATH;
const std::string kAltSsl = STANDIN_ALTSSL_PATH;
const std::string kCrypto = STANDIN_CRYPTO_PATH;
const std::string kAbsent = "/nonexistent/hopcheck-absent-library.so";

// True while the library file is loaded in this process.
bool IsLoaded(const std::string& Path) {
    // RTLD_NOLOAD answers a handle only for a library already in the process. Success still adds a
    // reference, and without the dlclose a later unload would leave the library mapped.
    void* h = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> guard(g_logMutex);
    std::vector<std::string> out;
    out.swap(Log());
    return out;
}

int CountOf(const std::vector<std::string>& Log, const std::string& Line) {
    int n = 0;
    for (const auto& l : Log) n += l == Line;
    return n;
}

class TlsBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // Unloading comes first so the test starts with nothing loaded, and the log is emptied
        // last because unloading itself produces reports.
        UnloadTlsLibrary();
        saved_[0] = TlsLibraryName;
        saved_[1] = TlsLibraryAltName;
        saved_[2] = CryptoLibraryName;
        TakeLog();
    }
    void TearDown() override {
        UnloadTlsLibrary();
        TlsLibraryName = saved_[0];
        TlsLibraryAltName = saved_[1];
        CryptoLibraryName = saved_[2];
        TakeLog();
    }
    // Only sets the names; they take effect at the next load, so it is called while nothing is
    // loaded.
    void Use(const std::string& Ssl, const std::string& Alt, const std::string& Crypto) {
        TlsLibraryName = Ssl;
        TlsLibraryAltName = Alt;
        CryptoLibraryName = Crypto;
    }
    std::string saved_[3];
};

// Every wrapper's answer when its function is not there (not loaded, or not exported).
void ExpectDefaults(bool CryptoPresent) {
    char buffer[256] = {};
    EXPECT_EQ(SslPending(nullptr), 0);
    EXPECT_EQ(SslRead(nullptr, buffer, 1), -1);
    EXPECT_EQ(SslWrite(nullptr, buffer, 1), -1);
    EXPECT_EQ(SslShutdown(nullptr), -1);
    EXPECT_EQ(SslCtxNew(nullptr), nullptr);
    EXPECT_EQ(SslNew(nullptr), nullptr);
    EXPECT_EQ(SslV2Method(), nullptr);
    EXPECT_EQ(SslV3Method(), nullptr);
    EXPECT_EQ(TlsV1Method(), nullptr);
    EXPECT_EQ(SslV23Method(), nullptr);
    EXPECT_EQ(SslSetFd(nullptr, 3), 0);
    EXPECT_EQ(SslCtxSetCipherList(nullptr, "DEFAULT"), 0);
    EXPECT_EQ(SslCtxUsePrivateKeyFile(nullptr, "k.pem", TLS_FILETYPE_PEM), 0);
    EXPECT_EQ(SslCtxUseCertificateChainFile(nullptr, "c.pem"), 0);
    EXPECT_EQ(SslCtxLoadVerifyLocations(nullptr, "ca.pem", nullptr), 0);
    // The default must not be 0, which is X509_V_OK: a missing function would then read as a
    // verified certificate.
    EXPECT_EQ(SslGetVerifyResult(nullptr), 50);
    EXPECT_EQ(SslCtxSetDefaultVerifyPaths(nullptr), 0);
    EXPECT_EQ(SslSet1Host(nullptr, "localhost"), 0);
    EXPECT_EQ(SslGet0Param(nullptr), nullptr);
    EXPECT_EQ(X509VerifyParamSet1IpAsc(nullptr, "127.0.0.1"), 0);
    EXPECT_EQ(X509VerifyCertErrorString(10), "");
    EXPECT_EQ(ErrReasonErrorString(1), "");
    EXPECT_EQ(SslGetVersion(nullptr), "");
    EXPECT_EQ(SslCurrentCipherName(nullptr), "");
    EXPECT_EQ(SslGetPeerCertificate(nullptr), nullptr);
    EXPECT_EQ(X509SubjectText(nullptr), "");
    EXPECT_EQ(X509IssuerText(nullptr), "");
    EXPECT_EQ(X509NotAfterText(nullptr), "");
    // SSL_set_alpn_protos answers 0 for success, unlike the setters around it, so 1 is the failure
    // here. The list is three bytes: the length 2, then "h2".
    EXPECT_EQ(SslSetAlpnProtos(nullptr, std::string("\x02h2", 3)), 1);
    EXPECT_EQ(SslAlpnSelected(nullptr), "");
    EXPECT_EQ(SslGet1Session(nullptr), nullptr);
    EXPECT_EQ(SslSetSession(nullptr, nullptr), 0);
    EXPECT_EQ(SslSessionReused(nullptr), 0);
    // These return nothing; the check is that they come back at all with null arguments.
    SslSessionFree(nullptr);
    X509CertificateFree(nullptr);
    SslCtxFree(nullptr);
    SslFree(nullptr);
    SslCtxSetVerify(nullptr, TLS_VERIFY_PEER, nullptr);
    SslCtxSetDefaultPasswdCb(nullptr, nullptr);
    SslCtxSetDefaultPasswdCbUserdata(nullptr, nullptr);
    if (!CryptoPresent) {
        EXPECT_EQ(ErrGetError(), 1u);
        EXPECT_EQ(ErrErrorString(5, buffer), "");
        EXPECT_EQ(SslGetError(nullptr, 0), 1);
        EXPECT_EQ(OpenSslVersion(), "");
    }
}

TEST_F(TlsBinding, FileNamesAreTriedInOrderAndAFailedLoadKeepsNothing) {
    struct Case {
        const char* name;
        std::string ssl, alt, crypto;
        bool loads;
        int errorBase;  // what SSL_get_error(…, 0) answers: tells which file was taken
        std::vector<std::string> loadOrder;
    };
    // The load order shows the search: the first TLS name, then crypto, then the alternative TLS
    // name if the first failed. In the second row crypto is therefore loaded before altssl. In the
    // fourth row the first TLS name loads, so the alternative is not tried, and the missing crypto
    // library causes ssl to be released again.
    const std::vector<Case> cases = {
        {"first name", kSsl, kAltSsl, kCrypto, true, 100, {"load:ssl", "load:crypto"}},
        {"alternative name", kAbsent, kAltSsl, kCrypto, true, 200, {"load:crypto", "load:altssl"}},
        {"no TLS library", kAbsent, kAbsent, kCrypto, false, 0, {"load:crypto", "unload:crypto"}},
        {"no crypto library", kSsl, kAltSsl, kAbsent, false, 0, {"load:ssl", "unload:ssl"}},
        {"crypto library absent, alternative TLS name", kAbsent, kAltSsl, kAbsent, false, 0,
         {"load:altssl", "unload:altssl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.ssl, c.alt, c.crypto);
        EXPECT_EQ(LoadTlsLibrary(), c.loads);
        EXPECT_EQ(TlsLibraryLoaded(), c.loads);
        std::vector<std::string> loads;
        // Initialisation reports are dropped here; only the loading and unloading order is
        // compared.
        for (const auto& l : TakeLog())
            if (l.rfind("load:", 0) == 0 || l.rfind("unload:", 0) == 0) loads.push_back(l);
        EXPECT_EQ(loads, c.loadOrder);
        if (c.loads) {
            EXPECT_NE(TlsLibraryHandle, nullptr);
            EXPECT_NE(CryptoLibraryHandle, nullptr);
            EXPECT_EQ(SslGetError(nullptr, 0), c.errorBase);
            EXPECT_EQ(ErrGetError(), 7u);
            EXPECT_EQ(OpenSslVersion(), "standin crypto, text 0");  // from the crypto library
        } else {
            EXPECT_EQ(TlsLibraryHandle, nullptr);
            EXPECT_EQ(CryptoLibraryHandle, nullptr);
            EXPECT_FALSE(IsLoaded(kSsl));
            EXPECT_FALSE(IsLoaded(kAltSsl));
            EXPECT_FALSE(IsLoaded(kCrypto));
            ExpectDefaults(false);
        }
        UnloadTlsLibrary();
        // Wrapper calls after a failed load try again and the unload reports too, so leftovers
        // must not reach the next row.
        TakeLog();
    }
}

TEST_F(TlsBinding, FirstWrapperCallLoadsOnceAndInitialises) {
    Use(kSsl, kAltSsl, kCrypto);
    EXPECT_FALSE(TlsLibraryLoaded());
    EXPECT_EQ(SslGetError(nullptr, 2), 102);  // loads on the way
    EXPECT_TRUE(TlsLibraryLoaded());
    EXPECT_EQ(SslGetError(nullptr, 3), 103);
    EXPECT_EQ(ErrGetError(), 7u);
    // Loading again while loaded answers true and adds no report, as the exact comparison below
    // shows.
    EXPECT_TRUE(LoadTlsLibrary());
    const auto log = TakeLog();
    const std::vector<std::string> expected = {"load:ssl", "load:crypto", "init:0", "init:200002", "RAND_screen"};
    EXPECT_EQ(log, expected);
}

TEST_F(TlsBinding, MissingFunctionsAnswerTheirDefaults) {
    Use(kSsl, kAltSsl, kCrypto);
    ASSERT_TRUE(LoadTlsLibrary());
    // A function the library lacks leaves a null entry, yet the load as a whole succeeds.
    EXPECT_EQ(TlsEntries.SSL_pending, nullptr);
    EXPECT_NE(TlsEntries.SSL_get_error, nullptr);
    ExpectDefaults(true);
    char buffer[256] = {};
    EXPECT_EQ(ErrErrorString(9, buffer), "standin error 9");
    // The SNI setter goes through SSL_ctrl with command 55 and the host-name type.
    EXPECT_EQ(SslSetTlsextHostName(nullptr, "example.test"), 1);
    const auto log = TakeLog();
    // Counted, not compared whole, because the log also holds the reports of the load.
    EXPECT_EQ(CountOf(log, "SSL_ctrl:55:0:example.test"), 1);
}

TEST_F(TlsBinding, NothingLoadableAnswersDefaults) {
    Use(kAbsent, kAbsent, kAbsent);
    // No explicit load comes before this, so the wrappers themselves have to attempt it and fall
    // back.
    ExpectDefaults(false);
    EXPECT_FALSE(TlsLibraryLoaded());
    EXPECT_EQ(TlsLibraryHandle, nullptr);
}

TEST_F(TlsBinding, FailedLoadIsTriedAgainLater) {
    char dir[] = "/tmp/hopcheck-tlsapi-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string later = std::string(dir) + "/libcrypto-later.so";
    Use(kSsl, kAltSsl, later);
    EXPECT_FALSE(LoadTlsLibrary());
    EXPECT_EQ(SslGetError(nullptr, 0), 1);  // still not there: the default
    EXPECT_FALSE(IsLoaded(kSsl));
    {
        // Both streams close at the end of this block, so the copy is fully written before the
        // next call tries to load it.
        std::ifstream in(kCrypto, std::ios::binary);
        std::ofstream out(later, std::ios::binary);
        out << in.rdbuf();
    }
    // The earlier failure was not remembered: this call loads by itself and gets 100 + 0.
    EXPECT_EQ(SslGetError(nullptr, 0), 100);
    EXPECT_TRUE(TlsLibraryLoaded());
    // The library is released before its file is deleted, and the folder must be empty for rmdir.
    UnloadTlsLibrary();
    std::remove(later.c_str());
    rmdir(dir);
}

TEST_F(TlsBinding, UnloadCleansUpReleasesAndTheNextCallLoadsAgain) {
    EXPECT_TRUE(UnloadTlsLibrary());  // nothing loaded: no library call
    EXPECT_TRUE(TakeLog().empty());

    Use(kSsl, kAltSsl, kCrypto);
    ASSERT_TRUE(LoadTlsLibrary());
    // Drops the load's reports so that the cleanup calls start at index 0.
    TakeLog();
    EXPECT_TRUE(UnloadTlsLibrary());
    const std::vector<std::string> cleanup = {"EVP_cleanup", "CRYPTO_cleanup_all_ex_data", "ERR_remove_state:0"};
    auto log = TakeLog();
    // Guards the begin() + 3 below, which would run past the end of a shorter log. Only the first
    // three lines are compared; what follows them is left open.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), cleanup);
    EXPECT_FALSE(TlsLibraryLoaded());
    EXPECT_EQ(TlsLibraryHandle, nullptr);
    EXPECT_EQ(CryptoLibraryHandle, nullptr);
    // The entry has to be reset with the handles, as it would otherwise point into an unmapped
    // library.
    EXPECT_EQ(TlsEntries.SSL_get_error, nullptr);
    EXPECT_FALSE(IsLoaded(kSsl));
    EXPECT_FALSE(IsLoaded(kCrypto));

    EXPECT_EQ(SslGetError(nullptr, 1), 101);
    log = TakeLog();
    EXPECT_EQ(CountOf(log, "load:ssl"), 1);
    // A reloaded library starts afresh, so initialisation has to run again and not just once per
    // process.
    EXPECT_EQ(CountOf(log, "init:0"), 1);
}

TEST_F(TlsBinding, LibraryCallsRunOutsideTheLock) {
    Use(kSsl, kAltSsl, kCrypto);
    ASSERT_TRUE(LoadTlsLibrary());
    // Stays -1 if the hook never ran, which the final check tells apart from 0, the lock being
    // held.
    std::atomic<int> otherThreadGotLock{-1};
    std::function<void()> probe = [&] {
        // Another thread has to try: a recursive lock would let its own holder in again, and
        // trying a plain mutex one already holds is undefined. try_lock does not wait, so the join
        // ends even when the lock is held.
        std::thread t([&] {
            const bool got = TlsLibraryLock().try_lock();
            if (got) TlsLibraryLock().unlock();
            otherThreadGotLock = got ? 1 : 0;
        });
        t.join();
    };
    // The hook points at a local variable, so it must be cleared before the test returns.
    g_onConnect = &probe;
    EXPECT_EQ(SslConnect(nullptr), 1);
    g_onConnect = nullptr;
    EXPECT_EQ(otherThreadGotLock.load(), 1);
}

// Runs without the fixture and reads the names at their initial values, so it depends on the other
// tests having restored them.
TEST(TlsBindingNames, PlatformFileNamesAndTable) {
    EXPECT_EQ(TlsLibraryName, "libssl.so.3");
    EXPECT_EQ(TlsLibraryAltName, "libssl.so");
    EXPECT_EQ(CryptoLibraryName, "libcrypto.so.3");
    int sslCount = 0;
    for (int i = 0; i < TlsClassicEntryCount; ++i) sslCount += TlsEntryLibraries[i] == TLS_LIB_SSL;
    EXPECT_EQ(sslCount, 33);
    // Together with the count of 33 above, this proves that the TLS entries form one unbroken
    // block at the start and that no later classic entry belongs to that library.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(TlsEntryLibraries[i], TLS_LIB_SSL) << TlsEntryNames[i];
    EXPECT_STREQ(TlsEntryNames[0], "SSL_get_error");
    EXPECT_STREQ(TlsEntryNames[32], "SSL_get_verify_result");
    EXPECT_STREQ(TlsEntryNames[33], "X509_free");
    // Names are pinned by position, so inserting an entry shifts every later index checked here;
    // new ones belong at the end.
    EXPECT_STREQ(TlsEntryNames[57], "DES_ecb_encrypt");
    // After the server check's extras: a refusal's reason texts, the certificate's
    // description, the version text and the thread release, all from the crypto library.
    EXPECT_EQ(TlsEntryCount, 76);
    EXPECT_STREQ(TlsEntryNames[63], "X509_verify_cert_error_string");
    EXPECT_STREQ(TlsEntryNames[64], "ERR_reason_error_string");
    EXPECT_STREQ(TlsEntryNames[65], "X509_NAME_print_ex");
    EXPECT_STREQ(TlsEntryNames[66], "X509_get0_notAfter");
    EXPECT_STREQ(TlsEntryNames[67], "ASN1_TIME_to_tm");
    EXPECT_STREQ(TlsEntryNames[68], "OpenSSL_version");
    EXPECT_STREQ(TlsEntryNames[69], "OPENSSL_thread_stop");
    for (int i = 63; i < 70; ++i) EXPECT_EQ(TlsEntryLibraries[i], TLS_LIB_CRYPTO) << TlsEntryNames[i];
    // Then the two of ALPN, from the TLS library.
    EXPECT_STREQ(TlsEntryNames[70], "SSL_set_alpn_protos");
    EXPECT_STREQ(TlsEntryNames[71], "SSL_get0_alpn_selected");
    // Then the four of a session's resumption.
    EXPECT_STREQ(TlsEntryNames[72], "SSL_get1_session");
    EXPECT_STREQ(TlsEntryNames[73], "SSL_set_session");
    EXPECT_STREQ(TlsEntryNames[74], "SSL_SESSION_free");
    EXPECT_STREQ(TlsEntryNames[75], "SSL_session_reused");
    // Covers indexes 70 to 75, the ALPN and resumption entries together.
    for (int i = 70; i < TlsEntryCount; ++i) EXPECT_EQ(TlsEntryLibraries[i], TLS_LIB_SSL) << TlsEntryNames[i];
}

}  // namespace
}  // namespace hopcheck
