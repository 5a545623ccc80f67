// SPDX-License-Identifier: MIT
// Run-time binding of the TLS and crypto libraries: loading, resolving, unloading, wrappers.
#include "platform/tlsapi.h"

#include <dlfcn.h>

#include <ctime>

namespace hopcheck {

// Binds libssl and libcrypto at run time and gives the rest of the program null-tolerant wrappers
// over their functions. One macro list produces the names, the library sides and the pointer
// table, so they stay in the same order. A wrapper calls Entry, which loads both libraries under
// TlsLibraryLock if needed and copies one pointer out; the wrapper then calls it after the lock is
// released, or answers a default when it is null. The handles, the table and g_loaded change
// together under that lock. Unloading invalidates copied pointers, so no library call may be
// running and no library object still in use at that moment.
TTlsEntries TlsEntries;

const char* const TlsEntryNames[] = {
#define HOPCHECK_TLS_ENTRY_NAME(field, name, lib, result, args) name,
    HOPCHECK_TLS_ENTRIES(HOPCHECK_TLS_ENTRY_NAME)
#undef HOPCHECK_TLS_ENTRY_NAME
};

// Built from the same list as the names, so one index fits both: index 0 is SSL_get_error in the
// TLS library, index 33 is X509_free in the crypto library.
const int TlsEntryLibraries[] = {
#define HOPCHECK_TLS_ENTRY_LIB(field, name, lib, result, args) lib,
    HOPCHECK_TLS_ENTRIES(HOPCHECK_TLS_ENTRY_LIB)
#undef HOPCHECK_TLS_ENTRY_LIB
};

// Stops the build when an entry is added to the list without raising TlsEntryCount, which is
// written by hand in the header.
static_assert(sizeof(TlsEntryNames) / sizeof(TlsEntryNames[0]) == TlsEntryCount, "TLS entry count");

// The names are read only while a load is tried; changing one after a successful load has no
// effect until UnloadTlsLibrary has run.
std::string TlsLibraryName = "libssl.so.3";
std::string TlsLibraryAltName = "libssl.so";
std::string CryptoLibraryName = "libcrypto.so.3";
TLibraryHandle TlsLibraryHandle = nullptr;
TLibraryHandle CryptoLibraryHandle = nullptr;

namespace {

// True only after both libraries are open, the entries resolved and the initialisers called. Read
// and written under TlsLibraryLock.
bool g_loaded = false;

TLibraryHandle OpenLibrary(const std::string& Name) {
    if (Name.empty()) return nullptr;
    // RTLD_NOW makes a library with unresolvable symbols fail here rather than in the middle of a
    // later call; RTLD_LOCAL keeps its symbols from satisfying those of libraries loaded
    // afterwards.
    return dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Takes the handle by reference and clears it, so a second close does nothing and a later load
// starts from nullptr.
void CloseLibrary(TLibraryHandle& Handle) {
    if (Handle) dlclose(Handle);
    Handle = nullptr;
}

// F is deduced from the table field, so the address gets that entry's own signature. A name the
// library does not export gives nullptr, which is no failure of the load: the wrapper's default
// covers it.
template <typename F>
void Resolve(F& Entry, TLibraryHandle Handle, const char* Name) {
    Entry = reinterpret_cast<F>(dlsym(Handle, Name));
}

void ResolveAll() {
    int index = 0;
// The expansion advances index once for each entry, in list order, which keeps it in step with
// TlsEntryLibraries. Skipping or reordering an entry here alone would look up names in the wrong
// library.
#define HOPCHECK_TLS_RESOLVE(field, name, lib, result, args) \
    Resolve(TlsEntries.field, TlsEntryLibraries[index++] == TLS_LIB_SSL ? TlsLibraryHandle : CryptoLibraryHandle, name);
    HOPCHECK_TLS_ENTRIES(HOPCHECK_TLS_RESOLVE)
#undef HOPCHECK_TLS_RESOLVE
}

// The entry when the libraries are loaded, else nullptr. The lock is held for the load
// check only; the caller calls the function after it is left.
bool LoadTlsLibraryLocked();

// Field is a pointer to a member of TTlsEntries, so one template serves entries of different
// signatures. A nullptr answer means either that the load failed or that this one function is not
// exported; wrappers treat both alike. After a failed load, the next call tries to open the
// libraries again.
template <typename F>
F Entry(F TTlsEntries::*Field) {
    std::lock_guard<std::recursive_mutex> guard(TlsLibraryLock());
    if (!LoadTlsLibraryLocked()) return nullptr;
    return TlsEntries.*Field;
}

}  // namespace

std::recursive_mutex& TlsLibraryLock() {
    // Built at the first call, which the language makes thread-safe, so the lock is ready even for
    // code that runs during static initialisation. It is recursive because UnloadTlsLibrary holds
    // it while calling wrappers that take it again.
    static std::recursive_mutex lock;
    return lock;
}

bool LoadTlsLibrary() {
    std::lock_guard<std::recursive_mutex> guard(TlsLibraryLock());
    return LoadTlsLibraryLocked();
}

namespace {
// The load itself, under the caller's hold of TlsLibraryLock (so a wrapper takes it once).
bool LoadTlsLibraryLocked() {
    if (g_loaded) return true;
    TlsLibraryHandle = OpenLibrary(TlsLibraryName);
    CryptoLibraryHandle = OpenLibrary(CryptoLibraryName);
    if (!TlsLibraryHandle) TlsLibraryHandle = OpenLibrary(TlsLibraryAltName);
    // Half a pair is of no use: if only one library opened, it is closed again, so both handles
    // are nullptr after a failure.
    if (!TlsLibraryHandle || !CryptoLibraryHandle) {
        CloseLibrary(TlsLibraryHandle);
        CloseLibrary(CryptoLibraryHandle);
        return false;
    }
    // Needs both handles set, and must come before the initialisers, which are called through the
    // table.
    ResolveAll();
    // The library's initialiser, once for each of the two classic start-up calls; RAND_screen
    // only where it exists. Their answers are not looked at.
    if (TlsEntries.SSL_library_init) TlsEntries.SSL_library_init(0, nullptr);
    if (TlsEntries.SSL_load_error_strings)
        TlsEntries.SSL_load_error_strings(TLS_INIT_LOAD_SSL_STRINGS | TLS_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    if (TlsEntries.RAND_screen) TlsEntries.RAND_screen();
    // Set last, so the calls above have to go straight through TlsEntries: a wrapper used there
    // would find this false and start the load again.
    g_loaded = true;
    return true;
}
}  // namespace

bool UnloadTlsLibrary() {
    std::lock_guard<std::recursive_mutex> guard(TlsLibraryLock());
    // The clean-ups are wrappers and must run while g_loaded is still true. With it cleared first,
    // they would load the libraries again in the middle of the unload; without this check,
    // unloading something never loaded would load it.
    if (g_loaded) {
        EvpCleanup();
        CryptoCleanupAllExData();
        ErrRemoveState(0);
    }
    g_loaded = false;
    CloseLibrary(TlsLibraryHandle);
    CloseLibrary(CryptoLibraryHandle);
    // A fresh table sets each pointer back to nullptr, so no address into a closed library stays
    // behind. The next wrapper call loads and resolves anew.
    TlsEntries = TTlsEntries();
    return true;
}

bool TlsLibraryLoaded() {
    std::lock_guard<std::recursive_mutex> guard(TlsLibraryLock());
    return g_loaded;
}

// Wrappers. Each answers the default written in its body when the entry is not there.

int SslGetError(const TTlsSession* Session, int Result) {
    auto f = Entry(&TTlsEntries::SSL_get_error);
    return f ? f(Session, Result) : 1;
}
int SslCtxSetCipherList(TTlsContext* Context, const char* Ciphers) {
    auto f = Entry(&TTlsEntries::SSL_CTX_set_cipher_list);
    return f ? f(Context, Ciphers) : 0;
}
TTlsContext* SslCtxNew(const TTlsMethod* Method) {
    auto f = Entry(&TTlsEntries::SSL_CTX_new);
    return f ? f(Method) : nullptr;
}
void SslCtxFree(TTlsContext* Context) {
    if (auto f = Entry(&TTlsEntries::SSL_CTX_free)) f(Context);
}
int SslSetFd(TTlsSession* Session, int Handle) {
    auto f = Entry(&TTlsEntries::SSL_set_fd);
    return f ? f(Session, Handle) : 0;
}
const TTlsMethod* SslV2Method() {
    auto f = Entry(&TTlsEntries::SSLv2_method);
    return f ? f() : nullptr;
}
const TTlsMethod* SslV3Method() {
    auto f = Entry(&TTlsEntries::SSLv3_method);
    return f ? f() : nullptr;
}
const TTlsMethod* TlsV1Method() {
    auto f = Entry(&TTlsEntries::TLSv1_method);
    return f ? f() : nullptr;
}
// The field keeps the classic name, but the list resolves it to TLS_client_method, so the method
// serves client sessions only.
const TTlsMethod* SslV23Method() {
    auto f = Entry(&TTlsEntries::SSLv23_method);
    return f ? f() : nullptr;
}
int SslCtxUsePrivateKeyFile(TTlsContext* Context, const char* File, int Type) {
    auto f = Entry(&TTlsEntries::SSL_CTX_use_PrivateKey_file);
    return f ? f(Context, File, Type) : 0;
}
int SslCtxUseCertificateChainFile(TTlsContext* Context, const char* File) {
    auto f = Entry(&TTlsEntries::SSL_CTX_use_certificate_chain_file);
    return f ? f(Context, File) : 0;
}
void SslCtxSetDefaultPasswdCb(TTlsContext* Context, TTlsPassPhraseProc Proc) {
    if (auto f = Entry(&TTlsEntries::SSL_CTX_set_default_passwd_cb)) f(Context, Proc);
}
void SslCtxSetDefaultPasswdCbUserdata(TTlsContext* Context, void* UserData) {
    if (auto f = Entry(&TTlsEntries::SSL_CTX_set_default_passwd_cb_userdata)) f(Context, UserData);
}
int SslCtxLoadVerifyLocations(TTlsContext* Context, const char* CaFile, const char* CaPath) {
    auto f = Entry(&TTlsEntries::SSL_CTX_load_verify_locations);
    return f ? f(Context, CaFile, CaPath) : 0;
}
TTlsSession* SslNew(TTlsContext* Context) {
    auto f = Entry(&TTlsEntries::SSL_new);
    return f ? f(Context) : nullptr;
}
void SslFree(TTlsSession* Session) {
    if (auto f = Entry(&TTlsEntries::SSL_free)) f(Session);
}
int SslConnect(TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_connect);
    return f ? f(Session) : -1;
}
int SslShutdown(TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_shutdown);
    return f ? f(Session) : -1;
}
int SslRead(TTlsSession* Session, void* Buffer, int Length) {
    auto f = Entry(&TTlsEntries::SSL_read);
    return f ? f(Session, Buffer, Length) : -1;
}
int SslWrite(TTlsSession* Session, const void* Buffer, int Length) {
    auto f = Entry(&TTlsEntries::SSL_write);
    return f ? f(Session, Buffer, Length) : -1;
}
int SslPending(const TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_pending);
    return f ? f(Session) : 0;
}
void SslCtxSetVerify(TTlsContext* Context, int Mode, TTlsVerifyProc Proc) {
    if (auto f = Entry(&TTlsEntries::SSL_CTX_set_verify)) f(Context, Mode, Proc);
}
// The default is not 0, because 0 means verified: a missing library or function must never pass
// for a good certificate.
long SslGetVerifyResult(const TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_get_verify_result);
    return f ? f(Session) : TLS_VERIFY_RESULT_UNAVAILABLE;
}
std::string ErrErrorString(unsigned long Code, char* Buffer) {
    auto f = Entry(&TTlsEntries::ERR_error_string);
    if (!f) return std::string();
    // The text is copied into a string at once, so the result does not depend on Buffer
    // afterwards. With a null Buffer the library uses a static one shared by all threads, so
    // callers should pass their own.
    const char* text = f(Code, Buffer);
    return text ? std::string(text) : std::string();
}
// The default 1 reads as a queued error, while 0 would mean an empty queue. A loop that drains the
// queue until 0 therefore needs the function to be present.
unsigned long ErrGetError() {
    auto f = Entry(&TTlsEntries::ERR_get_error);
    return f ? f() : 1;
}
void ErrClearError() {
    if (auto f = Entry(&TTlsEntries::ERR_clear_error)) f();
}
void ErrRemoveState(unsigned long ThreadId) {
    if (auto f = Entry(&TTlsEntries::ERR_remove_state)) f(ThreadId);
}
void EvpCleanup() {
    if (auto f = Entry(&TTlsEntries::EVP_cleanup)) f();
}
void CryptoCleanupAllExData() {
    if (auto f = Entry(&TTlsEntries::CRYPTO_cleanup_all_ex_data)) f();
}
int SslCtxSetDefaultVerifyPaths(TTlsContext* Context) {
    auto f = Entry(&TTlsEntries::SSL_CTX_set_default_verify_paths);
    return f ? f(Context) : 0;
}
long SslCtrl(TTlsSession* Session, int Command, long Larg, void* Parg) {
    auto f = Entry(&TTlsEntries::SSL_ctrl);
    return f ? f(Session, Command, Larg, Parg) : 0;
}
// The library offers this setter only as a macro over SSL_ctrl, so there is no export to resolve
// and the command is sent by hand. The cast only fits the general void pointer parameter.
long SslSetTlsextHostName(TTlsSession* Session, const char* Name) {
    return SslCtrl(Session, TLS_CTRL_SET_HOST_NAME, TLS_HOST_NAME_TYPE, const_cast<char*>(Name));
}
// On 0 no name has been set to match, so a caller that relies on the host check must treat it as a
// failure.
int SslSet1Host(TTlsSession* Session, const char* Name) {
    auto f = Entry(&TTlsEntries::SSL_set1_host);
    return f ? f(Session, Name) : 0;
}
TTlsVerifyParam* SslGet0Param(TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_get0_param);
    return f ? f(Session) : nullptr;
}
// Param comes from SslGet0Param and stays the session's own, so it is set here but not freed. An
// address needs this call because SslSet1Host is meant for names.
int X509VerifyParamSet1IpAsc(TTlsVerifyParam* Param, const char* Address) {
    auto f = Entry(&TTlsEntries::X509_VERIFY_PARAM_set1_ip_asc);
    return f ? f(Param, Address) : 0;
}
std::string OpenSslVersion() {
    auto f = Entry(&TTlsEntries::OpenSSL_version);
    const char* text = f ? f(TLS_VERSION_TEXT) : nullptr;
    return text ? std::string(text) : std::string();
}

void TlsThreadStop() {
    // Never loads the library for a thread that did not need it.
    if (!TlsLibraryLoaded()) return;
    if (auto f = Entry(&TTlsEntries::OPENSSL_thread_stop)) f();
}

// Success is 0 here, the reverse of the other setters, which is why the default is 1. The size is
// passed explicitly, as the wire form has no terminator: offering h2 and http/1.1 takes 1 + 2 + 1
// + 8 = 12 bytes.
int SslSetAlpnProtos(TTlsSession* Session, const std::string& Protocols) {
    auto f = Entry(&TTlsEntries::SSL_set_alpn_protos);
    return f && Session ? f(Session, reinterpret_cast<const unsigned char*>(Protocols.data()),
                            static_cast<unsigned int>(Protocols.size()))
                        : 1;
}

std::string SslAlpnSelected(const TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_get0_alpn_selected);
    if (!f || !Session) return std::string();
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    f(Session, &name, &length);
    // The name points into the session's memory and has no terminating zero, so it is copied by
    // its length. It stays nullptr when no protocol was agreed.
    return name ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
}

TTlsSessionData* SslGet1Session(TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_get1_session);
    return f && Session ? f(Session) : nullptr;
}

int SslSetSession(TTlsSession* Session, TTlsSessionData* Data) {
    auto f = Entry(&TTlsEntries::SSL_set_session);
    return f && Session && Data ? f(Session, Data) : 0;
}

void SslSessionFree(TTlsSessionData* Data) {
    // Tested before Entry, so releasing nothing does not load the libraries.
    if (Data == nullptr) return;
    if (auto f = Entry(&TTlsEntries::SSL_SESSION_free)) f(Data);
}

int SslSessionReused(const TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_session_reused);
    return f && Session ? f(Session) : 0;
}

std::string X509VerifyCertErrorString(long Result) {
    auto f = Entry(&TTlsEntries::X509_verify_cert_error_string);
    const char* text = f ? f(Result) : nullptr;
    return text ? text : "";
}

std::string ErrReasonErrorString(unsigned long Code) {
    auto f = Entry(&TTlsEntries::ERR_reason_error_string);
    const char* text = f ? f(Code) : nullptr;
    return text ? text : "";
}

std::string SslGetVersion(const TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_get_version);
    const char* text = f && Session ? f(Session) : nullptr;
    return text ? std::string(text) : std::string();
}
std::string SslCurrentCipherName(const TTlsSession* Session) {
    // Two entries are needed, one for the cipher and one for its name. The cipher is null until
    // one has been negotiated, which also gives an empty string.
    auto current = Entry(&TTlsEntries::SSL_get_current_cipher);
    auto name = Entry(&TTlsEntries::SSL_CIPHER_get_name);
    const TTlsCipher* cipher = current && Session ? current(Session) : nullptr;
    const char* text = name && cipher ? name(cipher) : nullptr;
    return text ? std::string(text) : std::string();
}
// The field resolves to SSL_get1_peer_certificate, which adds a reference; each certificate
// answered here needs its own X509CertificateFree.
TTlsCertificate* SslGetPeerCertificate(const TTlsSession* Session) {
    auto f = Entry(&TTlsEntries::SSL_get_peer_certificate);
    return f && Session ? f(Session) : nullptr;
}
void X509CertificateFree(TTlsCertificate* Certificate) {
    if (!Certificate) return;
    if (auto f = Entry(&TTlsEntries::X509_free)) f(Certificate);
}

namespace {
// A name printed into a memory BIO and read back; "" when a step is missing or fails.
std::string NameText(const TTlsName* Name) {
    auto method = Entry(&TTlsEntries::BIO_s_mem);
    auto create = Entry(&TTlsEntries::BIO_new);
    auto print = Entry(&TTlsEntries::X509_NAME_print_ex);
    auto read = Entry(&TTlsEntries::BIO_read);
    auto release = Entry(&TTlsEntries::BIO_free_all);
    // All five functions are checked before the BIO is created, so one can never be made that
    // could not be read or released.
    if (!Name || !method || !create || !print || !read || !release) return std::string();
    TTlsBio* bio = create(method());
    if (!bio) return std::string();
    std::string text;
    if (print(bio, Name, 0, TLS_NAME_RFC4514) >= 0) {
        char buffer[512];
        for (;;) {
            // A memory BIO gives up what was read and answers zero or less once empty, which ends
            // the loop. A name of 600 bytes comes as 512, then 88, then the end.
            const int n = read(bio, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    release(bio);
    return text;
}
}  // namespace

std::string X509SubjectText(const TTlsCertificate* Certificate) {
    auto f = Entry(&TTlsEntries::X509_get_subject_name);
    // The name belongs to the certificate and is only read here, so it is not freed.
    return f && Certificate ? NameText(f(Certificate)) : std::string();
}
std::string X509IssuerText(const TTlsCertificate* Certificate) {
    auto f = Entry(&TTlsEntries::X509_get_issuer_name);
    return f && Certificate ? NameText(f(Certificate)) : std::string();
}
std::string X509NotAfterText(const TTlsCertificate* Certificate) {
    auto notAfter = Entry(&TTlsEntries::X509_get0_notAfter);
    auto toTm = Entry(&TTlsEntries::ASN1_TIME_to_tm);
    const TTlsTime* time = notAfter && Certificate ? notAfter(Certificate) : nullptr;
    std::tm parts{};
    // The null test must come before the conversion: ASN1_TIME_to_tm takes a null time as the
    // current time, which would then be reported as the expiry.
    if (!time || !toTm || toTm(time, &parts) != 1) return std::string();
    char text[32];
    // The parts are already in UTC, so the Z is written as plain text with no zone conversion. A
    // four-digit year gives 20 characters and the terminator, which fit the 32 bytes; a result of
    // 0 would mean the text did not fit.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return std::string();
    return text;
}

}  // namespace hopcheck
