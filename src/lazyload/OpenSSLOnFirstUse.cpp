// OpenSSL on first use. The program is linked against these entry points
// instead of libssl and libcrypto; the first call of any of them loads both
// libraries (dlopen) and sends every later call straight to them. A start that
// never opens a TLS connection, reads a certificate or encrypts a connection
// file never maps, relocates or initialises OpenSSL.
//
// Each entry point is a jump through a table; the table starts out pointing at
// a loader that keeps the call's registers, fills the whole table once (any
// thread, any number at once) and then goes on into the real function. Only
// the program links this (target property DRAVO_OPENSSL_ON_FIRST_USE); the
// tests and benchmarks link OpenSSL itself. A call the table lacks fails the
// program's link with an undefined symbol: add its name below.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The OpenSSL 3 functions the program calls, in table order.
constexpr const char* names[] = {
    "BIO_ctrl",
    "BIO_ctrl_pending",
    "BIO_free",
    "BIO_new",
    "BIO_new_mem_buf",
    "BIO_read",
    "BIO_s_mem",
    "BIO_write",
    "ERR_clear_error",
    "ERR_error_string_n",
    "ERR_get_error",
    "ERR_lib_error_string",
    "ERR_peek_last_error",
    "ERR_reason_error_string",
    "EVP_CIPHER_CTX_ctrl",
    "EVP_CIPHER_CTX_free",
    "EVP_CIPHER_CTX_new",
    "EVP_DecryptFinal_ex",
    "EVP_DecryptInit_ex",
    "EVP_DecryptUpdate",
    "EVP_Digest",
    "EVP_EncryptFinal_ex",
    "EVP_EncryptInit_ex",
    "EVP_EncryptUpdate",
    "EVP_PKEY_free",
    "EVP_chacha20_poly1305",
    "EVP_sha256",
    "OPENSSL_init_ssl",
    "PEM_read_bio_PrivateKey",
    "PEM_read_bio_X509",
    "PEM_write_bio_PrivateKey",
    "RAND_bytes",
    "SSL_CTX_check_private_key",
    "SSL_CTX_ctrl",
    "SSL_CTX_free",
    "SSL_CTX_new",
    "SSL_CTX_set_default_verify_paths",
    "SSL_CTX_set_verify",
    "SSL_CTX_use_PrivateKey",
    "SSL_CTX_use_certificate",
    "SSL_ctrl",
    "SSL_do_handshake",
    "SSL_free",
    "SSL_get0_param",
    "SSL_get_error",
    "SSL_get_verify_result",
    "SSL_key_update",
    "SSL_new",
    "SSL_read",
    "SSL_set_bio",
    "SSL_set_connect_state",
    "SSL_set_msg_callback",
    "SSL_shutdown",
    "SSL_version",
    "SSL_write",
    "TLS_client_method",
    "X509_VERIFY_PARAM_set1_host",
    "X509_VERIFY_PARAM_set1_ip_asc",
    "X509_VERIFY_PARAM_set_hostflags",
    "X509_free",
    "X509_verify_cert_error_string",
};
constexpr int count = int(sizeof names / sizeof names[0]);

}  // namespace

extern "C" {

extern void* dravo_openssl_table[];

// Called by the loader thunk with the table still pointing at thunks.
__attribute__((used)) void dravo_openssl_load() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
        if (!ssl) {
            std::fprintf(stderr, "dravo: cannot load OpenSSL: %s\n", dlerror());
            std::abort();
        }
        void* found[count];
        for (int i = 0; i < count; ++i) {
            // The library's handle finds libcrypto's functions too.
            found[i] = dlvsym(ssl, names[i], "OPENSSL_3.0.0");
            if (!found[i]) {
                std::fprintf(stderr, "dravo: OpenSSL lacks %s: %s\n", names[i], dlerror());
                std::abort();
            }
        }
        for (int i = 0; i < count; ++i) __atomic_store_n(&dravo_openssl_table[i], found[i], __ATOMIC_RELEASE);
    });
}

}  // extern "C"

// x86-64 System V: the thunk keeps every register a call may pass arguments in
// (and %al, the vector count of a variadic call) across the loading.
#if !defined(__x86_64__)
#error "OpenSSL on first use is written for x86-64; link OpenSSL directly elsewhere"
#endif

#define DRAVO_STR2(x) #x
#define DRAVO_STR(x) DRAVO_STR2(x)
// An entry point and the thunk its table entry starts at.
#define DRAVO_ENTRY(name, index)                                       \
    ".text\n"                                                          \
    ".globl " #name "\n"                                               \
    ".type " #name ", @function\n"                                     \
    ".p2align 4\n" #name ":\n"                                         \
    "  endbr64\n"                                                      \
    "  jmp *dravo_openssl_table+" DRAVO_STR(index) "*8(%rip)\n"        \
    ".size " #name ", .-" #name "\n"                                   \
    ".Ldravo_openssl_thunk_" #index ":\n"                              \
    "  endbr64\n"                                                      \
    "  movl $" #index ", %r11d\n"                                      \
    "  jmp .Ldravo_openssl_resolve\n"                                  \
    ".data\n"                                                          \
    ".p2align 3\n"                                                     \
    "  .quad .Ldravo_openssl_thunk_" #index "\n"

__asm__(
    ".data\n"
    ".p2align 3\n"
    ".globl dravo_openssl_table\n"
    ".hidden dravo_openssl_table\n"
    "dravo_openssl_table:\n"
    DRAVO_ENTRY(BIO_ctrl, 0)
    DRAVO_ENTRY(BIO_ctrl_pending, 1)
    DRAVO_ENTRY(BIO_free, 2)
    DRAVO_ENTRY(BIO_new, 3)
    DRAVO_ENTRY(BIO_new_mem_buf, 4)
    DRAVO_ENTRY(BIO_read, 5)
    DRAVO_ENTRY(BIO_s_mem, 6)
    DRAVO_ENTRY(BIO_write, 7)
    DRAVO_ENTRY(ERR_clear_error, 8)
    DRAVO_ENTRY(ERR_error_string_n, 9)
    DRAVO_ENTRY(ERR_get_error, 10)
    DRAVO_ENTRY(ERR_lib_error_string, 11)
    DRAVO_ENTRY(ERR_peek_last_error, 12)
    DRAVO_ENTRY(ERR_reason_error_string, 13)
    DRAVO_ENTRY(EVP_CIPHER_CTX_ctrl, 14)
    DRAVO_ENTRY(EVP_CIPHER_CTX_free, 15)
    DRAVO_ENTRY(EVP_CIPHER_CTX_new, 16)
    DRAVO_ENTRY(EVP_DecryptFinal_ex, 17)
    DRAVO_ENTRY(EVP_DecryptInit_ex, 18)
    DRAVO_ENTRY(EVP_DecryptUpdate, 19)
    DRAVO_ENTRY(EVP_Digest, 20)
    DRAVO_ENTRY(EVP_EncryptFinal_ex, 21)
    DRAVO_ENTRY(EVP_EncryptInit_ex, 22)
    DRAVO_ENTRY(EVP_EncryptUpdate, 23)
    DRAVO_ENTRY(EVP_PKEY_free, 24)
    DRAVO_ENTRY(EVP_chacha20_poly1305, 25)
    DRAVO_ENTRY(EVP_sha256, 26)
    DRAVO_ENTRY(OPENSSL_init_ssl, 27)
    DRAVO_ENTRY(PEM_read_bio_PrivateKey, 28)
    DRAVO_ENTRY(PEM_read_bio_X509, 29)
    DRAVO_ENTRY(PEM_write_bio_PrivateKey, 30)
    DRAVO_ENTRY(RAND_bytes, 31)
    DRAVO_ENTRY(SSL_CTX_check_private_key, 32)
    DRAVO_ENTRY(SSL_CTX_ctrl, 33)
    DRAVO_ENTRY(SSL_CTX_free, 34)
    DRAVO_ENTRY(SSL_CTX_new, 35)
    DRAVO_ENTRY(SSL_CTX_set_default_verify_paths, 36)
    DRAVO_ENTRY(SSL_CTX_set_verify, 37)
    DRAVO_ENTRY(SSL_CTX_use_PrivateKey, 38)
    DRAVO_ENTRY(SSL_CTX_use_certificate, 39)
    DRAVO_ENTRY(SSL_ctrl, 40)
    DRAVO_ENTRY(SSL_do_handshake, 41)
    DRAVO_ENTRY(SSL_free, 42)
    DRAVO_ENTRY(SSL_get0_param, 43)
    DRAVO_ENTRY(SSL_get_error, 44)
    DRAVO_ENTRY(SSL_get_verify_result, 45)
    DRAVO_ENTRY(SSL_key_update, 46)
    DRAVO_ENTRY(SSL_new, 47)
    DRAVO_ENTRY(SSL_read, 48)
    DRAVO_ENTRY(SSL_set_bio, 49)
    DRAVO_ENTRY(SSL_set_connect_state, 50)
    DRAVO_ENTRY(SSL_set_msg_callback, 51)
    DRAVO_ENTRY(SSL_shutdown, 52)
    DRAVO_ENTRY(SSL_version, 53)
    DRAVO_ENTRY(SSL_write, 54)
    DRAVO_ENTRY(TLS_client_method, 55)
    DRAVO_ENTRY(X509_VERIFY_PARAM_set1_host, 56)
    DRAVO_ENTRY(X509_VERIFY_PARAM_set1_ip_asc, 57)
    DRAVO_ENTRY(X509_VERIFY_PARAM_set_hostflags, 58)
    DRAVO_ENTRY(X509_free, 59)
    DRAVO_ENTRY(X509_verify_cert_error_string, 60)
    ".text\n"
    ".p2align 4\n"
    ".Ldravo_openssl_resolve:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  pushq %r11\n"
    "  subq $128, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  call dravo_openssl_load\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %r11\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbp\n"
    "  leaq dravo_openssl_table(%rip), %r10\n"
    "  jmp *(%r10,%r11,8)\n"
    ".text\n");

