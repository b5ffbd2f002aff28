/*
 * winscard.dll for Wine that forwards to pcsc-lite.
 *
 * Test infrastructure only: Windows programs of the suite running under Wine reach the pcscd of
 * the test run through this DLL. It is a winelib DLL (an ELF shared object with a PE export
 * table built by winebuild from winscard.exports); copied as winscard.dll beside the .exe and
 * loaded with WINEDLLOVERRIDES=winscard=n it replaces Wine's stub.
 *
 * pcsc-lite exports the very names Windows' winscard.dll does, so libpcsclite.so.1 is opened
 * with dlopen at first use and every function here is called bridge_*; winscard.exports gives them
 * their Windows names. The Windows entry points are stdcall, pcsc-lite's are cdecl.
 *
 * What differs between the two ABIs on i386, and is converted here:
 *   - SCARD_READERSTATE: 56 bytes on both sides, ATR array at offset 20, but 36 bytes long on
 *     Windows and 33 in pcsc-lite: arrays are copied field by field.
 *   - SCARD_PROTOCOL_RAW: 0x10000 on Windows, 4 in pcsc-lite (also SCARD_PROTOCOL_DEFAULT,
 *     which pcsc-lite does not know).
 *   - The card state of SCardStatus: an enumeration on Windows (SCARD_ABSENT = 1 ...
 *     SCARD_SPECIFIC = 6), a bit mask in pcsc-lite (SCARD_ABSENT = 2 ... SCARD_SPECIFIC = 0x40).
 *   - SCARD_CTL_CODE(n): 0x310000 | n << 2 on Windows, 0x42000000 + n in pcsc-lite.
 *   - SCARD_AUTOALLOCATE: pcsc-lite's buffer is malloc'd and only its own SCardFreeMemory may
 *     free it; the caller here gets a copy from the process heap, which bridge_FreeMemory frees.
 *   - SCARD_ATTR_ATR_STRING: the Windows smart-card service answers it for every reader from the
 *     card's ATR; vpcd's driver knows only the older tag (SCardGetAttrib fails with
 *     0x8010001F). The bridge answers it from pcsc-lite's SCardStatus, as Windows does.
 * Test control: when the Windows environment variable SELVAT_BRIDGE_READERS is set, only the
 * readers it names ('|' between names) are listed, in pcsc-lite's order (vpcd makes readers in
 * pairs; a test that needs exactly one reader lists one). Read at each SCardListReadersA.
 * Everything else (DWORD, LONG, handles, SCARD_IO_REQUEST, return codes, state flags of
 * SCardGetStatusChange, attribute ids) is the same on both sides and passes through unchanged.
 */

#include <stdarg.h>
#include <string.h>
#include <dlfcn.h>

#include <windef.h>
#include <winbase.h>

/* ---- Windows side --------------------------------------------------------------------- */

#define W_SCARD_S_SUCCESS              0x00000000L
#define W_SCARD_E_INVALID_PARAMETER    ((LONG)0x80100004)
#define W_SCARD_E_NO_MEMORY            ((LONG)0x80100006)
#define W_SCARD_E_INSUFFICIENT_BUFFER  ((LONG)0x80100008)
#define W_SCARD_E_INVALID_VALUE        ((LONG)0x80100011)
#define W_SCARD_E_NO_SERVICE           ((LONG)0x8010001D)
#define W_SCARD_E_UNSUPPORTED_FEATURE  ((LONG)0x80100022)
#define W_SCARD_E_NO_READERS_AVAILABLE ((LONG)0x8010002E)

#define W_SCARD_ATTR_ATR_STRING        0x00090303u

#define W_SCARD_AUTOALLOCATE           ((DWORD)-1)

#define W_SCARD_PROTOCOL_T0            0x00000001u
#define W_SCARD_PROTOCOL_T1            0x00000002u
#define W_SCARD_PROTOCOL_RAW           0x00010000u
#define W_SCARD_PROTOCOL_DEFAULT       0x80000000u

#define W_ATR_SIZE 36

typedef struct
{
    const char *szReader;
    void *pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[W_ATR_SIZE];
} W_READERSTATEA;

typedef struct
{
    DWORD dwProtocol;
    DWORD cbPciLength;
} W_IO_REQUEST;

/* ---- pcsc-lite side (Linux i386: DWORD is unsigned long, LONG is long) ----------------- */

typedef unsigned long P_DWORD;
typedef long P_LONG;
typedef long P_HANDLE;  /* SCARDCONTEXT and SCARDHANDLE */

#define P_SCARD_PROTOCOL_T0    0x0001u
#define P_SCARD_PROTOCOL_T1    0x0002u
#define P_SCARD_PROTOCOL_RAW   0x0004u
#define P_SCARD_PROTOCOL_T15   0x0008u

#define P_SCARD_ABSENT       0x0002u
#define P_SCARD_PRESENT      0x0004u
#define P_SCARD_SWALLOWED    0x0008u
#define P_SCARD_POWERED      0x0010u
#define P_SCARD_NEGOTIABLE   0x0020u
#define P_SCARD_SPECIFIC     0x0040u

#define P_SCARD_AUTOALLOCATE ((P_DWORD)-1)

#define P_ATR_SIZE 33

typedef struct
{
    const char *szReader;
    void *pvUserData;
    P_DWORD dwCurrentState;
    P_DWORD dwEventState;
    P_DWORD cbAtr;
    unsigned char rgbAtr[P_ATR_SIZE];
} P_READERSTATE;

typedef struct
{
    P_DWORD dwProtocol;
    P_DWORD cbPciLength;
} P_IO_REQUEST;

_Static_assert(sizeof(W_READERSTATEA) == 56, "Windows SCARD_READERSTATEA is 56 bytes");
_Static_assert(sizeof(P_READERSTATE) == 56, "pcsc-lite SCARD_READERSTATE is 56 bytes");
_Static_assert(__builtin_offsetof(P_READERSTATE, rgbAtr) == 20, "ATR at offset 20");
_Static_assert(__builtin_offsetof(W_READERSTATEA, rgbAtr) == 20, "ATR at offset 20");
_Static_assert(sizeof(P_IO_REQUEST) == 8 && sizeof(W_IO_REQUEST) == 8, "IO request is 8 bytes");
_Static_assert(sizeof(P_HANDLE) == sizeof(ULONG_PTR), "handles are pointer sized");

static struct
{
    void *lib;
    P_LONG (*EstablishContext)(P_DWORD, const void *, const void *, P_HANDLE *);
    P_LONG (*ReleaseContext)(P_HANDLE);
    P_LONG (*IsValidContext)(P_HANDLE);
    P_LONG (*ListReaders)(P_HANDLE, const char *, char *, P_DWORD *);
    P_LONG (*ListReaderGroups)(P_HANDLE, char *, P_DWORD *);
    P_LONG (*FreeMemory)(P_HANDLE, const void *);
    P_LONG (*Connect)(P_HANDLE, const char *, P_DWORD, P_DWORD, P_HANDLE *, P_DWORD *);
    P_LONG (*Reconnect)(P_HANDLE, P_DWORD, P_DWORD, P_DWORD, P_DWORD *);
    P_LONG (*Disconnect)(P_HANDLE, P_DWORD);
    P_LONG (*BeginTransaction)(P_HANDLE);
    P_LONG (*EndTransaction)(P_HANDLE, P_DWORD);
    P_LONG (*Status)(P_HANDLE, char *, P_DWORD *, P_DWORD *, P_DWORD *, unsigned char *,
                     P_DWORD *);
    P_LONG (*GetStatusChange)(P_HANDLE, P_DWORD, P_READERSTATE *, P_DWORD);
    P_LONG (*Transmit)(P_HANDLE, const P_IO_REQUEST *, const unsigned char *, P_DWORD,
                       P_IO_REQUEST *, unsigned char *, P_DWORD *);
    P_LONG (*Control)(P_HANDLE, P_DWORD, const void *, P_DWORD, void *, P_DWORD, P_DWORD *);
    P_LONG (*GetAttrib)(P_HANDLE, P_DWORD, unsigned char *, P_DWORD *);
    P_LONG (*SetAttrib)(P_HANDLE, P_DWORD, const unsigned char *, P_DWORD);
    P_LONG (*Cancel)(P_HANDLE);
} pcsc;

static INIT_ONCE pcsc_once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK load_pcsc(INIT_ONCE *once, void *param, void **context)
{
    static const char *const paths[] = {"/usr/lib/i386-linux-gnu/libpcsclite.so.1",
                                        "libpcsclite.so.1"};
    void *lib = NULL;
    size_t i;
    (void)once;
    (void)param;
    (void)context;
    for (i = 0; i < sizeof(paths) / sizeof(paths[0]) && !lib; i++)
        lib = dlopen(paths[i], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return TRUE;  /* stays unloaded: every call answers SCARD_E_NO_SERVICE */

#define LOAD(field, name)                                          \
    if (!(*(void **)&pcsc.field = dlsym(lib, name))) goto missing;
    LOAD(EstablishContext, "SCardEstablishContext")
    LOAD(ReleaseContext, "SCardReleaseContext")
    LOAD(IsValidContext, "SCardIsValidContext")
    LOAD(ListReaders, "SCardListReaders")
    LOAD(ListReaderGroups, "SCardListReaderGroups")
    LOAD(FreeMemory, "SCardFreeMemory")
    LOAD(Connect, "SCardConnect")
    LOAD(Reconnect, "SCardReconnect")
    LOAD(Disconnect, "SCardDisconnect")
    LOAD(BeginTransaction, "SCardBeginTransaction")
    LOAD(EndTransaction, "SCardEndTransaction")
    LOAD(Status, "SCardStatus")
    LOAD(GetStatusChange, "SCardGetStatusChange")
    LOAD(Transmit, "SCardTransmit")
    LOAD(Control, "SCardControl")
    LOAD(GetAttrib, "SCardGetAttrib")
    LOAD(SetAttrib, "SCardSetAttrib")
    LOAD(Cancel, "SCardCancel")
#undef LOAD
    pcsc.lib = lib;
    return TRUE;

missing:
    memset(&pcsc, 0, sizeof(pcsc));
    dlclose(lib);
    return TRUE;
}

static BOOL pcsc_ready(void)
{
    InitOnceExecuteOnce(&pcsc_once, load_pcsc, NULL, NULL);
    return pcsc.lib != NULL;
}

#define REQUIRE_PCSC()                 \
    do {                               \
        if (!pcsc_ready())             \
            return W_SCARD_E_NO_SERVICE; \
    } while (0)

/* ---- conversions ----------------------------------------------------------------------- */

/* Windows protocol mask to pcsc-lite's; FALSE for bits pcsc-lite has no equivalent of. */
static BOOL protocols_to_pcsc(DWORD w, P_DWORD *p)
{
    P_DWORD out = 0;
    if (w & W_SCARD_PROTOCOL_T0) out |= P_SCARD_PROTOCOL_T0;
    if (w & W_SCARD_PROTOCOL_T1) out |= P_SCARD_PROTOCOL_T1;
    if (w & W_SCARD_PROTOCOL_RAW) out |= P_SCARD_PROTOCOL_RAW;
    /* "Default" means whatever the reader offers: for pcsc-lite that is T=0 or T=1. */
    if (w & W_SCARD_PROTOCOL_DEFAULT) out |= P_SCARD_PROTOCOL_T0 | P_SCARD_PROTOCOL_T1;
    if (w & ~(W_SCARD_PROTOCOL_T0 | W_SCARD_PROTOCOL_T1 | W_SCARD_PROTOCOL_RAW |
              W_SCARD_PROTOCOL_DEFAULT))
        return FALSE;
    *p = out;
    return TRUE;
}

static DWORD protocols_to_win(P_DWORD p)
{
    DWORD out = p & ~(P_DWORD)P_SCARD_PROTOCOL_RAW;
    if (p & P_SCARD_PROTOCOL_RAW) out |= W_SCARD_PROTOCOL_RAW;
    return out;
}

static DWORD card_state_to_win(P_DWORD p)
{
    if (p & P_SCARD_SPECIFIC) return 6;
    if (p & P_SCARD_NEGOTIABLE) return 5;
    if (p & P_SCARD_POWERED) return 4;
    if (p & P_SCARD_SWALLOWED) return 3;
    if (p & P_SCARD_PRESENT) return 2;
    if (p & P_SCARD_ABSENT) return 1;
    return 0;  /* SCARD_UNKNOWN */
}

static P_DWORD control_code_to_pcsc(DWORD w)
{
    /* CTL_CODE(FILE_DEVICE_SMARTCARD, n, METHOD_BUFFERED, FILE_ANY_ACCESS) */
    if ((w >> 16) == 0x31 && (w & 0xC003) == 0)
        return 0x42000000u + ((w >> 2) & 0xFFF);
    return w;
}

static void *heap_copy(const void *src, DWORD len)
{
    void *p = HeapAlloc(GetProcessHeap(), 0, len ? len : 1);
    if (p && len)
        memcpy(p, src, len);
    return p;
}

/* After a pcsc-lite call made with SCARD_AUTOALLOCATE: hands the caller a heap copy of
 * pcsc-lite's buffer and frees the latter. */
static LONG hand_over(LONG rv, P_HANDLE ctx, void *pcsc_buf, DWORD len, void **out)
{
    if (rv == W_SCARD_S_SUCCESS) {
        void *copy = heap_copy(pcsc_buf, len);
        if (copy)
            *out = copy;
        else
            rv = W_SCARD_E_NO_MEMORY;
    }
    if (pcsc_buf)
        pcsc.FreeMemory(ctx, pcsc_buf);
    return rv;
}

/* ---- contexts and memory --------------------------------------------------------------- */

LONG WINAPI bridge_EstablishContext(DWORD scope, const void *r1, const void *r2,
                                    ULONG_PTR *context)
{
    P_HANDLE ctx = 0;
    LONG rv;
    REQUIRE_PCSC();
    if (!context)
        return W_SCARD_E_INVALID_PARAMETER;
    rv = pcsc.EstablishContext(scope, r1, r2, &ctx);
    if (rv == W_SCARD_S_SUCCESS)
        *context = (ULONG_PTR)ctx;
    return rv;
}

LONG WINAPI bridge_ReleaseContext(ULONG_PTR context)
{
    REQUIRE_PCSC();
    return pcsc.ReleaseContext((P_HANDLE)context);
}

LONG WINAPI bridge_IsValidContext(ULONG_PTR context)
{
    REQUIRE_PCSC();
    return pcsc.IsValidContext((P_HANDLE)context);
}

LONG WINAPI bridge_Cancel(ULONG_PTR context)
{
    REQUIRE_PCSC();
    return pcsc.Cancel((P_HANDLE)context);
}

LONG WINAPI bridge_FreeMemory(ULONG_PTR context, const void *mem)
{
    (void)context;
    if (mem && !HeapFree(GetProcessHeap(), 0, (void *)mem))
        return W_SCARD_E_INVALID_PARAMETER;
    return W_SCARD_S_SUCCESS;
}

/* ---- readers --------------------------------------------------------------------------- */

static LONG give_out(const void *data, DWORD n, void *buf, DWORD *len);

/* The reader filter of SELVAT_BRIDGE_READERS, or NULL when none is set. */
static char *reader_filter(void)
{
    DWORD n = GetEnvironmentVariableA("SELVAT_BRIDGE_READERS", NULL, 0);
    char *f;
    if (!n)
        return NULL;
    f = HeapAlloc(GetProcessHeap(), 0, n);
    if (f && !GetEnvironmentVariableA("SELVAT_BRIDGE_READERS", f, n)) {
        HeapFree(GetProcessHeap(), 0, f);
        f = NULL;
    }
    return f;
}

static BOOL filter_has(const char *filter, const char *name)
{
    size_t len = strlen(name);
    const char *p = filter;
    for (;;) {
        const char *bar = strchr(p, '|');
        size_t n = bar ? (size_t)(bar - p) : strlen(p);
        if (n == len && memcmp(p, name, n) == 0)
            return TRUE;
        if (!bar)
            return FALSE;
        p = bar + 1;
    }
}

/* pcsc-lite's list with only the filter's readers, answered the Windows way. */
static LONG list_filtered(ULONG_PTR context, const char *groups, const char *filter,
                          char *readers, DWORD *len)
{
    char *buf = NULL, *kept;
    P_DWORD n = P_SCARD_AUTOALLOCATE;
    DWORD at = 0, k = 0;
    LONG rv = pcsc.ListReaders((P_HANDLE)context, groups, (char *)&buf, &n);
    if (rv != W_SCARD_S_SUCCESS)
        return rv;
    kept = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n + 1);
    if (!kept) {
        pcsc.FreeMemory((P_HANDLE)context, buf);
        return W_SCARD_E_NO_MEMORY;
    }
    while (at < n && buf[at]) {
        size_t l = strnlen(buf + at, n - at);
        if (filter_has(filter, buf + at)) {
            memcpy(kept + k, buf + at, l);
            k += (DWORD)l + 1;
        }
        at += (DWORD)l + 1;
    }
    pcsc.FreeMemory((P_HANDLE)context, buf);
    if (k == 0)
        rv = W_SCARD_E_NO_READERS_AVAILABLE;
    else
        rv = give_out(kept, k + 1, readers, len);
    HeapFree(GetProcessHeap(), 0, kept);
    return rv;
}

LONG WINAPI bridge_ListReadersA(ULONG_PTR context, const char *groups, char *readers,
                                DWORD *len)
{
    char *filter;
    REQUIRE_PCSC();
    if (!len)
        return W_SCARD_E_INVALID_PARAMETER;
    if ((filter = reader_filter())) {
        LONG rv = list_filtered(context, groups, filter, readers, len);
        HeapFree(GetProcessHeap(), 0, filter);
        return rv;
    }
    if (readers && *len == W_SCARD_AUTOALLOCATE) {
        char *buf = NULL;
        P_DWORD n = P_SCARD_AUTOALLOCATE;
        LONG rv = pcsc.ListReaders((P_HANDLE)context, groups, (char *)&buf, &n);
        rv = hand_over(rv, (P_HANDLE)context, buf, n, (void **)readers);
        if (rv == W_SCARD_S_SUCCESS)
            *len = n;
        return rv;
    }
    {
        P_DWORD n = *len;
        LONG rv = pcsc.ListReaders((P_HANDLE)context, groups, readers, &n);
        *len = n;
        return rv;
    }
}

LONG WINAPI bridge_ListReaderGroupsA(ULONG_PTR context, char *groups, DWORD *len)
{
    REQUIRE_PCSC();
    if (!len)
        return W_SCARD_E_INVALID_PARAMETER;
    if (groups && *len == W_SCARD_AUTOALLOCATE) {
        char *buf = NULL;
        P_DWORD n = P_SCARD_AUTOALLOCATE;
        LONG rv = pcsc.ListReaderGroups((P_HANDLE)context, (char *)&buf, &n);
        rv = hand_over(rv, (P_HANDLE)context, buf, n, (void **)groups);
        if (rv == W_SCARD_S_SUCCESS)
            *len = n;
        return rv;
    }
    {
        P_DWORD n = *len;
        LONG rv = pcsc.ListReaderGroups((P_HANDLE)context, groups, &n);
        *len = n;
        return rv;
    }
}

LONG WINAPI bridge_GetStatusChangeA(ULONG_PTR context, DWORD timeout, W_READERSTATEA *states,
                                    DWORD count)
{
    P_READERSTATE local[16];
    P_READERSTATE *p = local;
    DWORD i;
    LONG rv;
    REQUIRE_PCSC();
    if (count && !states)
        return W_SCARD_E_INVALID_PARAMETER;
    if (count > sizeof(local) / sizeof(local[0])) {
        p = HeapAlloc(GetProcessHeap(), 0, count * sizeof(*p));
        if (!p)
            return W_SCARD_E_NO_MEMORY;
    }
    for (i = 0; i < count; i++) {
        DWORD atr = states[i].cbAtr > P_ATR_SIZE ? P_ATR_SIZE : states[i].cbAtr;
        memset(&p[i], 0, sizeof(p[i]));
        p[i].szReader = states[i].szReader;
        p[i].pvUserData = states[i].pvUserData;
        p[i].dwCurrentState = states[i].dwCurrentState;
        p[i].dwEventState = states[i].dwEventState;
        p[i].cbAtr = atr;
        memcpy(p[i].rgbAtr, states[i].rgbAtr, atr);
    }
    rv = pcsc.GetStatusChange((P_HANDLE)context, timeout, p, count);
    for (i = 0; i < count; i++) {
        DWORD atr = p[i].cbAtr > P_ATR_SIZE ? P_ATR_SIZE : p[i].cbAtr;
        states[i].dwEventState = p[i].dwEventState;
        /* The ATR is written back only when pcsc-lite set one, so an untouched entry keeps
         * all 36 bytes the caller put there. */
        if (atr != states[i].cbAtr || memcmp(p[i].rgbAtr, states[i].rgbAtr, atr) != 0) {
            memset(states[i].rgbAtr, 0, sizeof(states[i].rgbAtr));
            memcpy(states[i].rgbAtr, p[i].rgbAtr, atr);
            states[i].cbAtr = atr;
        }
    }
    if (p != local)
        HeapFree(GetProcessHeap(), 0, p);
    return rv;
}

/* ---- cards ----------------------------------------------------------------------------- */

LONG WINAPI bridge_ConnectA(ULONG_PTR context, const char *reader, DWORD share,
                            DWORD preferred, ULONG_PTR *card, DWORD *active)
{
    P_DWORD proto, act = 0;
    P_HANDLE h = 0;
    LONG rv;
    REQUIRE_PCSC();
    if (!card || !active)
        return W_SCARD_E_INVALID_PARAMETER;
    if (!protocols_to_pcsc(preferred, &proto))
        return W_SCARD_E_INVALID_VALUE;
    rv = pcsc.Connect((P_HANDLE)context, reader, share, proto, &h, &act);
    if (rv == W_SCARD_S_SUCCESS) {
        *card = (ULONG_PTR)h;
        *active = protocols_to_win(act);
    }
    return rv;
}

LONG WINAPI bridge_Reconnect(ULONG_PTR card, DWORD share, DWORD preferred, DWORD init,
                             DWORD *active)
{
    P_DWORD proto, act = 0;
    LONG rv;
    REQUIRE_PCSC();
    if (!protocols_to_pcsc(preferred, &proto))
        return W_SCARD_E_INVALID_VALUE;
    rv = pcsc.Reconnect((P_HANDLE)card, share, proto, init, &act);
    if (rv == W_SCARD_S_SUCCESS && active)
        *active = protocols_to_win(act);
    return rv;
}

LONG WINAPI bridge_Disconnect(ULONG_PTR card, DWORD disposition)
{
    REQUIRE_PCSC();
    return pcsc.Disconnect((P_HANDLE)card, disposition);
}

LONG WINAPI bridge_BeginTransaction(ULONG_PTR card)
{
    REQUIRE_PCSC();
    return pcsc.BeginTransaction((P_HANDLE)card);
}

LONG WINAPI bridge_EndTransaction(ULONG_PTR card, DWORD disposition)
{
    REQUIRE_PCSC();
    return pcsc.EndTransaction((P_HANDLE)card, disposition);
}

/* Hands a result of SCardStatus to the caller the Windows way: length query (no buffer),
 * SCARD_AUTOALLOCATE (heap copy) or the caller's buffer (too small: its length is reported). */
static LONG give_out(const void *data, DWORD n, void *buf, DWORD *len)
{
    if (!buf) {
        *len = n;
        return W_SCARD_S_SUCCESS;
    }
    if (*len == W_SCARD_AUTOALLOCATE) {
        void *copy = heap_copy(data, n);
        if (!copy)
            return W_SCARD_E_NO_MEMORY;
        *(void **)buf = copy;
        *len = n;
        return W_SCARD_S_SUCCESS;
    }
    if (*len < n) {
        *len = n;
        return W_SCARD_E_INSUFFICIENT_BUFFER;
    }
    memcpy(buf, data, n);
    *len = n;
    return W_SCARD_S_SUCCESS;
}

/* The reader names come back as a multi-string on Windows: pcsc-lite ends its single name with
 * one zero only (measured: 23 bytes for a 22-character name), the bridge adds the second. The
 * state is Windows' enumeration; pcsc-lite leaves a card with an active protocol at
 * SCARD_NEGOTIABLE where Windows says SCARD_SPECIFIC. */
LONG WINAPI bridge_StatusA(ULONG_PTR card, char *names, DWORD *names_len, DWORD *state,
                           DWORD *protocol, BYTE *atr, DWORD *atr_len)
{
    char *pnames = NULL;
    unsigned char patr[P_ATR_SIZE];
    P_DWORD nlen = P_SCARD_AUTOALLOCATE, alen = sizeof(patr), st = 0, proto = 0;
    char *multi = NULL;
    DWORD mlen = 0;
    LONG rv, rv_atr = W_SCARD_S_SUCCESS;
    REQUIRE_PCSC();
    if ((names && !names_len) || (atr && !atr_len))
        return W_SCARD_E_INVALID_PARAMETER;
    rv = pcsc.Status((P_HANDLE)card, (char *)&pnames, &nlen, &st, &proto, patr, &alen);
    if (rv != W_SCARD_S_SUCCESS) {
        if (pnames)
            pcsc.FreeMemory(0, pnames);
        return rv;
    }
    /* name, zero, zero; an empty pcsc-lite answer becomes the empty multi-string */
    mlen = (DWORD)strnlen(pnames ? pnames : "", pnames ? nlen : 0);
    multi = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, mlen + 2);
    if (multi && mlen)
        memcpy(multi, pnames, mlen);
    mlen = mlen ? mlen + 2 : 1;
    if (pnames)
        pcsc.FreeMemory(0, pnames);
    if (!multi)
        return W_SCARD_E_NO_MEMORY;
    if (alen > P_ATR_SIZE)
        alen = P_ATR_SIZE;

    {
        BOOL names_auto = names && names_len && *names_len == W_SCARD_AUTOALLOCATE;
        if (names_len)
            rv = give_out(multi, mlen, names, names_len);
        if (atr_len)
            rv_atr = give_out(patr, alen, atr, atr_len);
        if (rv_atr != W_SCARD_S_SUCCESS) {
            /* a failed call leaves the caller no allocation */
            if (rv == W_SCARD_S_SUCCESS && names_auto) {
                HeapFree(GetProcessHeap(), 0, *(void **)names);
                *(void **)names = NULL;
            }
            rv = rv_atr;
        }
    }
    HeapFree(GetProcessHeap(), 0, multi);
    if (state) {
        *state = card_state_to_win(st);
        if (*state == 5 && (proto & (P_SCARD_PROTOCOL_T0 | P_SCARD_PROTOCOL_T1 |
                                     P_SCARD_PROTOCOL_RAW)))
            *state = 6;
    }
    if (protocol)
        *protocol = protocols_to_win(proto);
    return rv;
}

LONG WINAPI bridge_Transmit(ULONG_PTR card, const W_IO_REQUEST *send_pci, const BYTE *send,
                            DWORD send_len, W_IO_REQUEST *recv_pci, BYTE *recv,
                            DWORD *recv_len)
{
    P_IO_REQUEST psend, precv;
    P_DWORD n;
    LONG rv;
    REQUIRE_PCSC();
    if (!send_pci || !recv_len)
        return W_SCARD_E_INVALID_PARAMETER;
    if (!protocols_to_pcsc(send_pci->dwProtocol, &psend.dwProtocol))
        return W_SCARD_E_INVALID_VALUE;
    psend.cbPciLength = sizeof(psend);
    if (recv_pci) {
        if (!protocols_to_pcsc(recv_pci->dwProtocol, &precv.dwProtocol))
            precv.dwProtocol = 0;
        precv.cbPciLength = sizeof(precv);
    }
    n = *recv_len;
    rv = pcsc.Transmit((P_HANDLE)card, &psend, send, send_len, recv_pci ? &precv : NULL, recv,
                       &n);
    *recv_len = n;
    /* pcsc-lite answers with the reader driver's protocol number there (1 for T=1, measured),
     * not a SCARD_PROTOCOL_* value: the caller gets the protocol the command went with. */
    if (rv == W_SCARD_S_SUCCESS && recv_pci) {
        recv_pci->dwProtocol = send_pci->dwProtocol;
        recv_pci->cbPciLength = sizeof(*recv_pci);
    }
    return rv;
}

LONG WINAPI bridge_Control(ULONG_PTR card, DWORD code, const void *in, DWORD in_len, void *out,
                           DWORD out_len, DWORD *returned)
{
    P_DWORD n = 0;
    LONG rv;
    REQUIRE_PCSC();
    if (!returned)
        return W_SCARD_E_INVALID_PARAMETER;
    rv = pcsc.Control((P_HANDLE)card, control_code_to_pcsc(code), in, in_len, out, out_len, &n);
    *returned = n;
    return rv;
}

LONG WINAPI bridge_GetAttrib(ULONG_PTR card, DWORD id, BYTE *attr, DWORD *len)
{
    REQUIRE_PCSC();
    if (!len)
        return W_SCARD_E_INVALID_PARAMETER;
    if (id == W_SCARD_ATTR_ATR_STRING) {
        /* The card's ATR as pcsc-lite's SCardStatus reports it. */
        unsigned char patr[P_ATR_SIZE];
        P_DWORD nlen = 0, alen = sizeof(patr), st = 0, proto = 0;
        LONG rv = pcsc.Status((P_HANDLE)card, NULL, &nlen, &st, &proto, patr, &alen);
        if (rv != W_SCARD_S_SUCCESS)
            return rv;
        if (alen > P_ATR_SIZE)
            alen = P_ATR_SIZE;
        return give_out(patr, alen, attr, len);
    }
    if (attr && *len == W_SCARD_AUTOALLOCATE) {
        unsigned char *buf = NULL;
        P_DWORD n = P_SCARD_AUTOALLOCATE;
        LONG rv = pcsc.GetAttrib((P_HANDLE)card, id, (unsigned char *)&buf, &n);
        rv = hand_over(rv, 0, buf, n, (void **)attr);
        if (rv == W_SCARD_S_SUCCESS)
            *len = n;
        return rv;
    }
    {
        P_DWORD n = *len;
        LONG rv = pcsc.GetAttrib((P_HANDLE)card, id, attr, &n);
        *len = n;
        return rv;
    }
}

LONG WINAPI bridge_SetAttrib(ULONG_PTR card, DWORD id, const BYTE *attr, DWORD len)
{
    REQUIRE_PCSC();
    return pcsc.SetAttrib((P_HANDLE)card, id, attr, len);
}

/* ---- events, and what pcsc-lite has no counterpart for --------------------------------- */

static HANDLE started_event;

/* The resource manager is "started" once pcsc-lite is loaded; whether pcscd runs shows at
 * SCardEstablishContext, as it does on Windows when the service is stopped. */
HANDLE WINAPI bridge_AccessStartedEvent(void)
{
    if (!started_event) {
        HANDLE e = CreateEventW(NULL, TRUE, TRUE, NULL);
        if (e && InterlockedCompareExchangePointer(&started_event, e, NULL) != NULL)
            CloseHandle(e);
    }
    return started_event;
}

void WINAPI bridge_ReleaseEvent(void)
{
}

HANDLE WINAPI bridge_NoEvent(void)
{
    return NULL;
}

/* Entry points with no pcsc-lite counterpart (card database, reader groups, caches, wide
 * strings): one per argument count, so the stdcall stack is cleaned correctly. */
LONG WINAPI bridge_Unsupported2(DWORD a, DWORD b)
{
    (void)a; (void)b;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

LONG WINAPI bridge_Unsupported3(DWORD a, DWORD b, DWORD c)
{
    (void)a; (void)b; (void)c;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

LONG WINAPI bridge_Unsupported4(DWORD a, DWORD b, DWORD c, DWORD d)
{
    (void)a; (void)b; (void)c; (void)d;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

LONG WINAPI bridge_Unsupported5(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e)
{
    (void)a; (void)b; (void)c; (void)d; (void)e;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

LONG WINAPI bridge_Unsupported6(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f)
{
    (void)a; (void)b; (void)c; (void)d; (void)e; (void)f;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

LONG WINAPI bridge_Unsupported7(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g)
{
    (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

LONG WINAPI bridge_Unsupported8(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g,
                                DWORD h)
{
    (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g; (void)h;
    return W_SCARD_E_UNSUPPORTED_FEATURE;
}

/* ---- data ------------------------------------------------------------------------------ */

const W_IO_REQUEST bridge_T0Pci = {W_SCARD_PROTOCOL_T0, sizeof(W_IO_REQUEST)};
const W_IO_REQUEST bridge_T1Pci = {W_SCARD_PROTOCOL_T1, sizeof(W_IO_REQUEST)};
const W_IO_REQUEST bridge_RawPci = {W_SCARD_PROTOCOL_RAW, sizeof(W_IO_REQUEST)};
