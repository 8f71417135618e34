/* dll_client.c - calls TAVENH32.dll as a Windows application does: the DLL loaded with
   LoadLibrary, every operation found by ordinal and called through a plain function pointer of
   the platform's convention (standard call on 32-bit Windows, the x64 convention on 64-bit
   Windows), on images made with TAVIMG32.dll, with a progress procedure of that convention.
   Exits non-zero on any surprise.

   Every call goes through a checking thunk. On 32-bit Windows it hands the call to the export on
   a stack aligned to 4 bytes only (all that Windows promises), then checks that the export
   removed exactly its own arguments from the stack (a cdecl export leaves them behind, an export
   with another argument count removes a different amount) and kept ebx, esi, edi, ebp and the
   direction flag as the convention requires. On 64-bit Windows it passes the first four
   arguments in rcx, rdx, r8 and r9 and the others above the 32-byte home area, on a stack
   aligned to 16 bytes at the call, and checks that the export left the stack pointer where it
   was and kept rbx, rbp, rdi, rsi, r12 to r15, xmm6 to xmm15, the direction flag and the MXCSR
   control bits. A mismatch is reported as such instead of being left to corrupt the caller's
   frame. There every pointer-sized value is 64 bits: the progress record's user value used here
   has bits above the low 32, so a call that cut it to 32 bits fails.

   Adding an operation is one row of kOperations; an export without arguments that answers with a
   text, one row of kQueries. */
#include <windows.h>

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tavenh32.h"
#include "tavimg32.h"

/* --- The checking thunk ------------------------------------------------------------------ */

#if defined(__i386__)

/* What the thunk is given before a call and what it found after it. The program is
   single-threaded, so one record serves every call. */
typedef struct CheckedCall {
    void (*target)(void);   /* the export */
    uint32_t argumentBytes; /* what a standard-call callee removes from the stack */
    int32_t stackDrift;     /* out: esp after the call minus where the callee should leave it */
    uint32_t lost;          /* out: LOST_... bits */
    uint32_t scratch[7];    /* the thunk's: return address, two stack marks, caller's registers */
} CheckedCall;

#define LOST_EBX 1u
#define LOST_ESI 2u
#define LOST_EDI 4u
#define LOST_EBP 8u
#define LOST_DIRECTION_FLAG 16u

CheckedCall checkedCall; /* addressed by name from the thunk */

_Static_assert(offsetof(CheckedCall, target) == 0 && offsetof(CheckedCall, argumentBytes) == 4 &&
                   offsetof(CheckedCall, stackDrift) == 8 && offsetof(CheckedCall, lost) == 12 &&
                   offsetof(CheckedCall, scratch) == 16 && sizeof(void (*)(void)) == 4,
               "the thunk's offsets into CheckedCall");

/* Entered as a standard-call function with checkedCall.argumentBytes of arguments; returns the
   export's result. It copies the arguments to a stack that is 4 (mod 16), loads known values
   into the registers the callee must keep, calls the export, records what it finds and returns
   to its caller as a correct standard-call function would, whatever the export did. */
void CheckedStdcallThunk(void);
__asm__(
    ".text\n"
    ".globl _CheckedStdcallThunk\n"
    "_CheckedStdcallThunk:\n"
    ".intel_syntax noprefix\n"
    "    pop dword ptr [_checkedCall+16]\n"      /* return address */
    "    mov dword ptr [_checkedCall+20], esp\n" /* the caller's arguments */
    "    mov dword ptr [_checkedCall+28], ebx\n"
    "    mov dword ptr [_checkedCall+32], esi\n"
    "    mov dword ptr [_checkedCall+36], edi\n"
    "    mov dword ptr [_checkedCall+40], ebp\n"
    "    mov ecx, dword ptr [_checkedCall+4]\n"
    "    mov eax, esp\n"
    "    sub eax, ecx\n"
    "    sub eax, 64\n"
    "    and eax, -16\n"
    "    add eax, 4\n"
    "    mov esp, eax\n"
    "    mov esi, dword ptr [_checkedCall+20]\n"
    "    mov edi, esp\n"
    "    shr ecx, 2\n"
    "    cld\n"
    "    rep movsd\n"
    "    mov dword ptr [_checkedCall+24], esp\n" /* esp at the call */
    "    mov ebx, 0x1B2C3D4E\n"
    "    mov esi, 0x2C3D4E5F\n"
    "    mov edi, 0x3D4E5F60\n"
    "    mov ebp, 0x4E5F6071\n"
    "    call dword ptr [_checkedCall]\n"
    "    mov ecx, esp\n"
    "    sub ecx, dword ptr [_checkedCall+24]\n"
    "    sub ecx, dword ptr [_checkedCall+4]\n"
    "    mov dword ptr [_checkedCall+8], ecx\n"
    "    xor ecx, ecx\n"
    "    cmp ebx, 0x1B2C3D4E\n"
    "    je 1f\n"
    "    or ecx, 1\n"
    "1:  cmp esi, 0x2C3D4E5F\n"
    "    je 2f\n"
    "    or ecx, 2\n"
    "2:  cmp edi, 0x3D4E5F60\n"
    "    je 3f\n"
    "    or ecx, 4\n"
    "3:  cmp ebp, 0x4E5F6071\n"
    "    je 4f\n"
    "    or ecx, 8\n"
    "4:  pushfd\n"
    "    test dword ptr [esp], 0x400\n"
    "    je 5f\n"
    "    or ecx, 16\n"
    "    cld\n"
    "5:  mov dword ptr [_checkedCall+12], ecx\n"
    "    mov ebx, dword ptr [_checkedCall+28]\n"
    "    mov esi, dword ptr [_checkedCall+32]\n"
    "    mov edi, dword ptr [_checkedCall+36]\n"
    "    mov ebp, dword ptr [_checkedCall+40]\n"
    "    mov esp, dword ptr [_checkedCall+20]\n"
    "    add esp, dword ptr [_checkedCall+4]\n"
    "    jmp dword ptr [_checkedCall+16]\n"
    ".att_syntax prefix\n");

/* A standard-call function of n 32-bit arguments, the shape of every export on 32-bit Windows. */
typedef int32_t(__stdcall* Stdcall0)(void);
typedef int32_t(__stdcall* Stdcall1)(intptr_t);
typedef int32_t(__stdcall* Stdcall2)(intptr_t, intptr_t);
typedef int32_t(__stdcall* Stdcall3)(intptr_t, intptr_t, intptr_t);
typedef int32_t(__stdcall* Stdcall4)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(__stdcall* Stdcall5)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(__stdcall* Stdcall6)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t(__stdcall* Stdcall7)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
#define MAX_ARGUMENTS 7

/* Calls `entry` with `count` arguments through the thunk; the thunk's findings are left in
   checkedCall. */
static int32_t CallChecked(FARPROC entry, const intptr_t* a, int count)
{
    void (*thunk)(void) = CheckedStdcallThunk;
    checkedCall.target = (void (*)(void))entry;
    checkedCall.argumentBytes = (uint32_t)(4 * count);
    checkedCall.stackDrift = 0;
    checkedCall.lost = 0;
    switch (count) {
    case 0: return ((Stdcall0)thunk)();
    case 1: return ((Stdcall1)thunk)(a[0]);
    case 2: return ((Stdcall2)thunk)(a[0], a[1]);
    case 3: return ((Stdcall3)thunk)(a[0], a[1], a[2]);
    case 4: return ((Stdcall4)thunk)(a[0], a[1], a[2], a[3]);
    case 5: return ((Stdcall5)thunk)(a[0], a[1], a[2], a[3], a[4]);
    case 6: return ((Stdcall6)thunk)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7: return ((Stdcall7)thunk)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    default: return INT32_MIN;
    }
}

/* The same for an export that answers with a pointer, which comes back whole in eax. */
static intptr_t CallCheckedForPointer(FARPROC entry, const intptr_t* a, int count)
{
    return (intptr_t)CallChecked(entry, a, count);
}

static const char* ConventionProblem(void)
{
    static char text[160];
    if (checkedCall.stackDrift != 0) {
        snprintf(text, sizeof text,
                 "the stack pointer is %ld bytes off after the call: not a standard-call export of "
                 "this many arguments (a cdecl export leaves them all)",
                 (long)checkedCall.stackDrift);
        return text;
    }
    if (checkedCall.lost != 0) {
        snprintf(text, sizeof text, "the call did not keep%s%s%s%s%s",
                 checkedCall.lost & LOST_EBX ? " ebx" : "", checkedCall.lost & LOST_ESI ? " esi" : "",
                 checkedCall.lost & LOST_EDI ? " edi" : "", checkedCall.lost & LOST_EBP ? " ebp" : "",
                 checkedCall.lost & LOST_DIRECTION_FLAG ? " the direction flag clear" : "");
        return text;
    }
    return NULL;
}

#elif defined(__x86_64__)

/* What the thunk is given before a call and what it found after it. The program is
   single-threaded, so one record serves every call. */
typedef struct CheckedCall {
    void (*target)(void);        /* the export */
    const intptr_t* arguments;   /* MAX_ARGUMENTS values, the unused ones 0 */
    int64_t stackDrift;          /* out: rsp after the call minus rsp at it */
    uint64_t lost;               /* out: LOST_... bits */
    uint64_t entryStack;         /* the thunk's: rsp when it was entered */
    uint64_t callStack;          /* the thunk's: rsp at the call */
    uint32_t mxcsrBefore;        /* the thunk's: MXCSR at the call */
    uint32_t mxcsrAfter;         /* the thunk's: MXCSR after it */
    uint64_t callerRegisters[8]; /* the thunk's: the caller's rbx, rbp, rdi, rsi, r12..r15 */
    uint64_t result;             /* the thunk's: rax after the call */
    uint8_t callerXmm[10][16];   /* the thunk's: the caller's xmm6..xmm15 */
} CheckedCall;

#define LOST_RBX 0x1u
#define LOST_RBP 0x2u
#define LOST_RDI 0x4u
#define LOST_RSI 0x8u
#define LOST_R12 0x10u
#define LOST_R13 0x20u
#define LOST_R14 0x40u
#define LOST_R15 0x80u
#define LOST_XMM6 0x100u /* xmm6 + k: LOST_XMM6 << k */
#define LOST_DIRECTION_FLAG 0x40000u
#define LOST_MXCSR 0x80000u

CheckedCall checkedCall; /* addressed by name from the thunk */

/* What the thunk puts into xmm6..xmm15 before the call, 16 bytes each. */
uint8_t checkedXmmValues[10][16];

_Static_assert(offsetof(CheckedCall, target) == 0 && offsetof(CheckedCall, arguments) == 8 &&
                   offsetof(CheckedCall, stackDrift) == 16 && offsetof(CheckedCall, lost) == 24 &&
                   offsetof(CheckedCall, entryStack) == 32 && offsetof(CheckedCall, callStack) == 40 &&
                   offsetof(CheckedCall, mxcsrBefore) == 48 && offsetof(CheckedCall, mxcsrAfter) == 52 &&
                   offsetof(CheckedCall, callerRegisters) == 56 && offsetof(CheckedCall, result) == 120 &&
                   offsetof(CheckedCall, callerXmm) == 128 && sizeof(intptr_t) == 8,
               "the thunk's offsets into CheckedCall");

/* Called as a plain function without arguments; calls checkedCall.target with the seven
   arguments of checkedCall.arguments and returns its result, whatever the export did to the
   registers the caller keeps. The kept registers get known values before the call and are
   compared after it. */
int32_t CheckedWin64Thunk(void);
// clang-format off
#define SAVE_XMM(k, offset) "    movdqu xmmword ptr [rip+checkedCall+" #offset "], xmm" #k "\n"
#define LOAD_XMM(k, offset) "    movdqu xmm" #k ", xmmword ptr [rip+checkedXmmValues+" #offset "]\n"
#define RESTORE_XMM(k, offset) "    movdqu xmm" #k ", xmmword ptr [rip+checkedCall+" #offset "]\n"
#define CHECK_XMM(k, offset, bit)                                                              \
    "    movdqu xmm0, xmmword ptr [rip+checkedXmmValues+" #offset "]\n"                        \
    "    pcmpeqb xmm0, xmm" #k "\n"                                                            \
    "    pmovmskb eax, xmm0\n"                                                                 \
    "    mov edx, ecx\n"                                                                       \
    "    or edx, " #bit "\n"                                                                   \
    "    cmp eax, 0xFFFF\n"                                                                    \
    "    cmovne ecx, edx\n"
#define CHECK_GPR(reg, value, bit)                                                             \
    "    movabs rax, " #value "\n"                                                             \
    "    mov edx, ecx\n"                                                                       \
    "    or edx, " #bit "\n"                                                                   \
    "    cmp " #reg ", rax\n"                                                                  \
    "    cmovne ecx, edx\n"
__asm__(
    ".text\n"
    ".globl CheckedWin64Thunk\n"
    "CheckedWin64Thunk:\n"
    ".intel_syntax noprefix\n"
    "    mov qword ptr [rip+checkedCall+56], rbx\n"
    "    mov qword ptr [rip+checkedCall+64], rbp\n"
    "    mov qword ptr [rip+checkedCall+72], rdi\n"
    "    mov qword ptr [rip+checkedCall+80], rsi\n"
    "    mov qword ptr [rip+checkedCall+88], r12\n"
    "    mov qword ptr [rip+checkedCall+96], r13\n"
    "    mov qword ptr [rip+checkedCall+104], r14\n"
    "    mov qword ptr [rip+checkedCall+112], r15\n"
    SAVE_XMM(6, 128) SAVE_XMM(7, 144) SAVE_XMM(8, 160) SAVE_XMM(9, 176) SAVE_XMM(10, 192)
    SAVE_XMM(11, 208) SAVE_XMM(12, 224) SAVE_XMM(13, 240) SAVE_XMM(14, 256) SAVE_XMM(15, 272)
    "    mov qword ptr [rip+checkedCall+32], rsp\n"
    /* Entered with rsp = 8 (mod 16); 72 bytes more make it 0 (mod 16) at the call: the 32-byte
       home area, then arguments 5 to 7. */
    "    sub rsp, 72\n"
    "    mov rax, qword ptr [rip+checkedCall+8]\n"
    "    mov r10, qword ptr [rax+32]\n"
    "    mov qword ptr [rsp+32], r10\n"
    "    mov r10, qword ptr [rax+40]\n"
    "    mov qword ptr [rsp+40], r10\n"
    "    mov r10, qword ptr [rax+48]\n"
    "    mov qword ptr [rsp+48], r10\n"
    "    mov rcx, qword ptr [rax]\n"
    "    mov rdx, qword ptr [rax+8]\n"
    "    mov r8, qword ptr [rax+16]\n"
    "    mov r9, qword ptr [rax+24]\n"
    /* A double among the first four arguments travels in xmm0..xmm3 instead: each slot goes
       into both, as for a call of unknown arguments, and the export reads the one its own
       declaration names. */
    "    movq xmm0, rcx\n"
    "    movq xmm1, rdx\n"
    "    movq xmm2, r8\n"
    "    movq xmm3, r9\n"
    "    mov qword ptr [rip+checkedCall+40], rsp\n"
    "    stmxcsr dword ptr [rip+checkedCall+48]\n"
    "    movabs rbx, 0x1B2C3D4E5F607182\n"
    "    movabs rbp, 0x2C3D4E5F60718293\n"
    "    movabs rdi, 0x3D4E5F60718293A4\n"
    "    movabs rsi, 0x4E5F60718293A4B5\n"
    "    movabs r12, 0x5F60718293A4B5C6\n"
    "    movabs r13, 0x60718293A4B5C6D7\n"
    "    movabs r14, 0x718293A4B5C6D7E8\n"
    "    movabs r15, 0x8293A4B5C6D7E8F9\n"
    LOAD_XMM(6, 0) LOAD_XMM(7, 16) LOAD_XMM(8, 32) LOAD_XMM(9, 48) LOAD_XMM(10, 64)
    LOAD_XMM(11, 80) LOAD_XMM(12, 96) LOAD_XMM(13, 112) LOAD_XMM(14, 128) LOAD_XMM(15, 144)
    "    call qword ptr [rip+checkedCall]\n"
    "    mov qword ptr [rip+checkedCall+120], rax\n"
    "    stmxcsr dword ptr [rip+checkedCall+52]\n"
    "    mov rax, rsp\n"
    "    sub rax, qword ptr [rip+checkedCall+40]\n"
    "    mov qword ptr [rip+checkedCall+16], rax\n"
    "    xor ecx, ecx\n"
    CHECK_GPR(rbx, 0x1B2C3D4E5F607182, 0x1)
    CHECK_GPR(rbp, 0x2C3D4E5F60718293, 0x2)
    CHECK_GPR(rdi, 0x3D4E5F60718293A4, 0x4)
    CHECK_GPR(rsi, 0x4E5F60718293A4B5, 0x8)
    CHECK_GPR(r12, 0x5F60718293A4B5C6, 0x10)
    CHECK_GPR(r13, 0x60718293A4B5C6D7, 0x20)
    CHECK_GPR(r14, 0x718293A4B5C6D7E8, 0x40)
    CHECK_GPR(r15, 0x8293A4B5C6D7E8F9, 0x80)
    CHECK_XMM(6, 0, 0x100) CHECK_XMM(7, 16, 0x200) CHECK_XMM(8, 32, 0x400) CHECK_XMM(9, 48, 0x800)
    CHECK_XMM(10, 64, 0x1000) CHECK_XMM(11, 80, 0x2000) CHECK_XMM(12, 96, 0x4000)
    CHECK_XMM(13, 112, 0x8000) CHECK_XMM(14, 128, 0x10000) CHECK_XMM(15, 144, 0x20000)
    /* The MXCSR's control bits (6 to 15) are kept; its status flags are not. */
    "    mov eax, dword ptr [rip+checkedCall+48]\n"
    "    xor eax, dword ptr [rip+checkedCall+52]\n"
    "    mov edx, ecx\n"
    "    or edx, 0x80000\n"
    "    test eax, 0xFFC0\n"
    "    cmovne ecx, edx\n"
    "    pushfq\n"
    "    mov rax, qword ptr [rsp]\n"
    "    add rsp, 8\n"
    "    test eax, 0x400\n"
    "    je 1f\n"
    "    or ecx, 0x40000\n"
    "    cld\n"
    "1:  mov qword ptr [rip+checkedCall+24], rcx\n"
    "    ldmxcsr dword ptr [rip+checkedCall+48]\n"
    "    mov rbx, qword ptr [rip+checkedCall+56]\n"
    "    mov rbp, qword ptr [rip+checkedCall+64]\n"
    "    mov rdi, qword ptr [rip+checkedCall+72]\n"
    "    mov rsi, qword ptr [rip+checkedCall+80]\n"
    "    mov r12, qword ptr [rip+checkedCall+88]\n"
    "    mov r13, qword ptr [rip+checkedCall+96]\n"
    "    mov r14, qword ptr [rip+checkedCall+104]\n"
    "    mov r15, qword ptr [rip+checkedCall+112]\n"
    RESTORE_XMM(6, 128) RESTORE_XMM(7, 144) RESTORE_XMM(8, 160) RESTORE_XMM(9, 176)
    RESTORE_XMM(10, 192) RESTORE_XMM(11, 208) RESTORE_XMM(12, 224) RESTORE_XMM(13, 240)
    RESTORE_XMM(14, 256) RESTORE_XMM(15, 272)
    "    mov rsp, qword ptr [rip+checkedCall+32]\n"
    "    mov eax, dword ptr [rip+checkedCall+120]\n"
    "    ret\n"
    ".att_syntax prefix\n");
// clang-format on

#define MAX_ARGUMENTS 7

/* Calls `entry` with `count` arguments through the thunk; the thunk's findings are left in
   checkedCall. */
static int32_t CallChecked(FARPROC entry, const intptr_t* a, int count)
{
    static intptr_t arguments[MAX_ARGUMENTS];
    for (int i = 0; i < MAX_ARGUMENTS; ++i) arguments[i] = i < count ? a[i] : 0;
    for (int k = 0; k < 10; ++k)
        for (int i = 0; i < 16; ++i) checkedXmmValues[k][i] = (uint8_t)(0x5A + 17 * k + 3 * i);
    checkedCall.target = (void (*)(void))entry;
    checkedCall.arguments = arguments;
    checkedCall.stackDrift = 0;
    checkedCall.lost = 0;
    return CheckedWin64Thunk();
}

/* The same for an export that answers with a pointer: rax whole, as the thunk kept it (the
   32-bit status the thunk returns holds only its low half). */
static intptr_t CallCheckedForPointer(FARPROC entry, const intptr_t* a, int count)
{
    CallChecked(entry, a, count);
    return (intptr_t)checkedCall.result;
}

static const char* ConventionProblem(void)
{
    static const char* const names[] = {"rbx",   "rbp",   "rdi",   "rsi",   "r12",   "r13",
                                        "r14",   "r15",   "xmm6",  "xmm7",  "xmm8",  "xmm9",
                                        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
    static char text[200];
    if (checkedCall.stackDrift != 0) {
        snprintf(text, sizeof text, "the stack pointer is %lld bytes off after the call",
                 (long long)checkedCall.stackDrift);
        return text;
    }
    if (checkedCall.lost != 0) {
        size_t used = (size_t)snprintf(text, sizeof text, "the call did not keep");
        for (size_t i = 0; i < sizeof names / sizeof names[0] && used < sizeof text; ++i)
            if (checkedCall.lost & (1u << i))
                used += (size_t)snprintf(text + used, sizeof text - used, " %s", names[i]);
        if (checkedCall.lost & LOST_DIRECTION_FLAG && used < sizeof text)
            used += (size_t)snprintf(text + used, sizeof text - used, " the direction flag clear");
        if (checkedCall.lost & LOST_MXCSR && used < sizeof text)
            snprintf(text + used, sizeof text - used, " the MXCSR control bits");
        return text;
    }
    return NULL;
}

#else
#error "dll_client calls the DLLs of 32-bit and 64-bit x86 Windows"
#endif

/* --- Images ------------------------------------------------------------------------------ */

#define IMAGE_WIDTH 40
#define IMAGE_HEIGHT 24
#define MAX_ROW_BYTES (IMAGE_WIDTH * 4)
/* The region every call works on: columns 5..34, rows 3..20 (30 x 18 pixels). */
#define ROI_LEFT 5
#define ROI_TOP 3
#define ROI_RIGHT 34
#define ROI_BOTTOM 20
#define ROI_HEIGHT (ROI_BOTTOM - ROI_TOP + 1)

static int32_t BytesPerPixel(int32_t type)
{
    switch (type) {
    case TAV_PIX_RGB24: return 3;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2;
    case TAV_PIX_FLOAT: return 4;
    default: return 1; /* bilevel rows are counted in bits where it matters */
    }
}

static const char* PixelTypeName(int32_t type)
{
    static const char* const names[] = {"bilevel", "gray8", "pal8",   "rgb24",
                                        "gray12",  "float", "gray16", "type7"};
    return type >= 0 && type < 8 ? names[type] : "unknown";
}

static size_t RowBytes(int32_t type)
{
    return type == TAV_PIX_BILEVEL ? (IMAGE_WIDTH + 7) / 8 : (size_t)(IMAGE_WIDTH * BytesPerPixel(type));
}

/* A copy of every pixel row of an image. */
typedef struct Picture {
    int32_t type;
    uint8_t rows[IMAGE_HEIGHT][MAX_ROW_BYTES];
} Picture;

static int TakePicture(TavImage image, int32_t type, Picture* picture)
{
    picture->type = type;
    for (int32_t y = 0; y < IMAGE_HEIGHT; ++y) {
        const uint8_t* row = (const uint8_t*)TavImgPixelRow(image, y);
        if (row == NULL) return 0;
        memcpy(picture->rows[y], row, RowBytes(type));
    }
    return 1;
}

/* An image of the given type over the whole size, filled with a pattern from `seed` (samples
   in range for their type), region of interest set; null on failure. */
static TavImage MakeImage(int32_t type, uint32_t seed)
{
    TavImage image = TavImgCreate(type, IMAGE_WIDTH, IMAGE_HEIGHT);
    if (image == NULL) return NULL;
    uint32_t state = seed;
    for (int32_t y = 0; y < IMAGE_HEIGHT; ++y) {
        uint8_t* row = (uint8_t*)TavImgPixelRow(image, y);
        for (size_t i = 0; row != NULL && i < RowBytes(type); i += (size_t)BytesPerPixel(type)) {
            state = state * 1103515245u + 12345u;
            const uint32_t r = state >> 8;
            if (type == TAV_PIX_FLOAT) {
                const float v = (float)(r % 25600u) / 100.0f;
                memcpy(row + i, &v, sizeof v);
            } else if (type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16) {
                const uint16_t v = (uint16_t)(type == TAV_PIX_GRAY12 ? r & 0x0FFF : r & 0xFFFF);
                memcpy(row + i, &v, sizeof v);
            } else {
                for (int32_t k = 0; k < BytesPerPixel(type); ++k)
                    row[i + (size_t)k] = (uint8_t)(r >> (8 * k));
            }
        }
    }
    if (TavImgSetRoi(image, ROI_LEFT, ROI_TOP, ROI_RIGHT, ROI_BOTTOM) != TAV_OK) {
        TavImgDestroy(image);
        return NULL;
    }
    return image;
}

static int InRegion(int32_t x, int32_t y)
{
    return x >= ROI_LEFT && x <= ROI_RIGHT && y >= ROI_TOP && y <= ROI_BOTTOM;
}

static int SamePixel(const Picture* a, const Picture* b, int32_t x, int32_t y)
{
    if (a->type == TAV_PIX_BILEVEL) {
        const int shift = 7 - x % 8;
        return ((a->rows[y][x / 8] >> shift) & 1) == ((b->rows[y][x / 8] >> shift) & 1);
    }
    const int32_t n = BytesPerPixel(a->type);
    return memcmp(&a->rows[y][x * n], &b->rows[y][x * n], (size_t)n) == 0;
}

/* --- What the operations must change --------------------------------------------------------
   A check returns null when the image is as the call must leave it, else what is wrong. */
typedef const char* (*Check)(TavImage image, const Picture* before, const Picture* after);

static const char* ExpectUnchangedOutside(TavImage image, const Picture* before, const Picture* after)
{
    (void)image;
    for (int32_t y = 0; y < IMAGE_HEIGHT; ++y)
        for (int32_t x = 0; x < IMAGE_WIDTH; ++x)
            if (!InRegion(x, y) && !SamePixel(before, after, x, y))
                return "a pixel outside the region changed";
    return NULL;
}

/* No pixel changed. */
static const char* ExpectUnchanged(TavImage image, const Picture* before, const Picture* after)
{
    (void)image;
    return memcmp(before, after, sizeof *before) == 0 ? NULL : "a pixel changed";
}

/* The region changed somewhere, nothing outside it did. */
static const char* ExpectChangedInRegionOnly(TavImage image, const Picture* before, const Picture* after)
{
    const char* outside = ExpectUnchangedOutside(image, before, after);
    if (outside != NULL) return outside;
    for (int32_t y = ROI_TOP; y <= ROI_BOTTOM; ++y)
        for (int32_t x = ROI_LEFT; x <= ROI_RIGHT; ++x)
            if (!SamePixel(before, after, x, y)) return NULL;
    return "no pixel of the region changed";
}

/* Every byte of the region became 255 minus itself (8-bit grey and RGB24 images). */
static const char* ExpectComplement(TavImage image, const Picture* before, const Picture* after)
{
    if (before->type != TAV_PIX_GRAY8 && before->type != TAV_PIX_RGB24)
        return "ExpectComplement takes 8-bit grey and RGB24 images only";
    const char* outside = ExpectUnchangedOutside(image, before, after);
    if (outside != NULL) return outside;
    const int32_t n = BytesPerPixel(before->type);
    for (int32_t y = ROI_TOP; y <= ROI_BOTTOM; ++y)
        for (int32_t i = ROI_LEFT * n; i < (ROI_RIGHT + 1) * n; ++i)
            if (after->rows[y][i] != 255 - before->rows[y][i])
                return "a byte of the region is not 255 minus itself";
    return NULL;
}

/* 16-bit grey: every sample of the region is 65535 minus itself, nothing outside changed. */
static const char* ExpectComplement16(TavImage image, const Picture* before, const Picture* after)
{
    if (before->type != TAV_PIX_GRAY16) return "ExpectComplement16 takes 16-bit grey images only";
    const char* outside = ExpectUnchangedOutside(image, before, after);
    if (outside != NULL) return outside;
    for (int32_t y = ROI_TOP; y <= ROI_BOTTOM; ++y) {
        for (int32_t x = ROI_LEFT; x <= ROI_RIGHT; ++x) {
            uint16_t was, now;
            memcpy(&was, &before->rows[y][2 * x], sizeof was);
            memcpy(&now, &after->rows[y][2 * x], sizeof now);
            if (now != 65535 - was) return "a sample of the region is not 65535 minus itself";
        }
    }
    return NULL;
}

/* The pixels stayed as they were and the current lookup table is no longer neutral. */
static const char* ExpectMappingChanged(TavImage image, const Picture* before, const Picture* after)
{
    if (memcmp(before, after, sizeof *before) != 0) return "a pixel changed";
    uint8_t tables[768];
    if (TavImgAttribute(image, TAV_ATTR_LUT_TABLES, 0, 0, tables) != TAV_OK) return "no lookup table to read";
    for (int j = 0; j < 256; ++j)
        if (tables[j] != j) return NULL;
    return "the lookup table is still neutral";
}

/* --- The operations ---------------------------------------------------------------------- */

typedef enum ArgumentKind { ARG_END, ARG_VALUE, ARG_REAL, ARG_IMAGE, ARG_SOURCE, ARG_PROGRESS } ArgumentKind;
typedef struct Argument {
    ArgumentKind kind;
    int32_t value;
    double real;
} Argument;
// clang-format off
#define IMAGE    {ARG_IMAGE, 0, 0}    /* the image the call works on */
#define SOURCE   {ARG_SOURCE, 0, 0}   /* a second image of the same type and size, another pattern */
#define PROGRESS {ARG_PROGRESS, 0, 0} /* the program's progress record */
#define VALUE(v) {ARG_VALUE, (v), 0}  /* a 32-bit number */
#define REAL(v)  {ARG_REAL, 0, (v)} /* a double: two 32-bit slots on 32-bit Windows, low half first */
// clang-format on

typedef struct Operation {
    const char* name;
    WORD ordinal;
    Argument arguments[MAX_ARGUMENTS]; /* in the order of the declaration in tavenh32.h */
    int32_t pixelType;                 /* of IMAGE and SOURCE */
    int32_t steps;                     /* STEP events the call sends here; 0: no events at all */
    Check check;                       /* what the call must have changed */
} Operation;

/* The calls the program makes: every export of TAVENH32.dll has at least one row. The images
   are IMAGE_WIDTH x IMAGE_HEIGHT with the region ROI_LEFT..ROI_RIGHT x ROI_TOP..ROI_BOTTOM;
   `steps` counts the STEP events of a call on such an image. A row with steps > 0 is also run
   once more and stopped at its first step. */
// clang-format off
static const Operation kOperations[] = {
    /* name         ordinal  arguments, in the order of the declaration in tavenh32.h
                             pixel type        steps       what the call must change */
    {"TavBlur",      7,      {IMAGE, VALUE(5), PROGRESS},
                             TAV_PIX_RGB24,    ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavDespeckle", 8,      {IMAGE, VALUE(3), VALUE(0), PROGRESS},
                             TAV_PIX_GRAY8,    ROI_HEIGHT - 2, ExpectChangedInRegionOnly},
    /* the threshold, a double, reaches the DLL: at +infinity nothing changes */
    {"TavDespeckleFull", 103, {IMAGE, VALUE(3), REAL(0.0), PROGRESS},
                             TAV_PIX_GRAY16,   ROI_HEIGHT - 2, ExpectChangedInRegionOnly},
    {"TavDespeckleFull", 103, {IMAGE, VALUE(5), REAL(HUGE_VAL), PROGRESS},
                             TAV_PIX_FLOAT,    ROI_HEIGHT - 4, ExpectUnchanged},
    {"TavFilter",    9,      {IMAGE, VALUE(TAV_FILTER_SOBEL), PROGRESS},
                             TAV_PIX_GRAY16,   ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavInvert",   10,      {IMAGE, VALUE(1), VALUE(1), VALUE(1), PROGRESS},
                             TAV_PIX_RGB24,    ROI_HEIGHT, ExpectComplement},
    /* the region's edges share bytes with pixels outside it */
    {"TavInvert",   10,      {IMAGE, VALUE(0), VALUE(0), VALUE(0), PROGRESS},
                             TAV_PIX_BILEVEL,  ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavPosterize", 11,     {IMAGE, VALUE(1), VALUE(1), VALUE(1), VALUE(3), PROGRESS},
                             TAV_PIX_RGB24,    ROI_HEIGHT, ExpectChangedInRegionOnly},
    /* seven arguments; the colour worker's sums come from TAVIMG32's allocator */
    {"TavPixelize", 12,      {IMAGE, VALUE(1), VALUE(1), VALUE(1), VALUE(3), VALUE(2), PROGRESS},
                             TAV_PIX_RGB24,    ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavSharpen",  13,      {IMAGE, VALUE(10), PROGRESS},
                             TAV_PIX_FLOAT,    ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavMerge",    14,      {IMAGE, SOURCE, VALUE(TAV_MERGE_NAND), PROGRESS},
                             TAV_PIX_GRAY8,    ROI_HEIGHT, ExpectChangedInRegionOnly},
    /* an S-curve target: a table that is certainly not neutral */
    {"TavHistEq",   15,      {IMAGE, VALUE(2)},
                             TAV_PIX_GRAY8,    0,          ExpectMappingChanged},
    /* a small region sends no events; the neutral table leaves the pixels as they are */
    {"TavLutApply", 16,      {IMAGE, PROGRESS},
                             TAV_PIX_GRAY8,    0,          ExpectUnchangedOutside},
    /* 1.2.0: the full-width forms */
    {"TavInvertFull", 101,   {IMAGE, VALUE(1), VALUE(1), VALUE(1), PROGRESS},
                             TAV_PIX_GRAY16,   ROI_HEIGHT, ExpectComplement16},
    {"TavPosterizeFull", 102, {IMAGE, VALUE(1), VALUE(1), VALUE(1), VALUE(11), PROGRESS},
                             TAV_PIX_GRAY16,   ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavPixelizeFull", 104, {IMAGE, VALUE(1), VALUE(1), VALUE(1), VALUE(3), VALUE(2), PROGRESS},
                             TAV_PIX_FLOAT,    ROI_HEIGHT, ExpectChangedInRegionOnly},
    {"TavFilterFull", 105,   {IMAGE, VALUE(TAV_FILTER_SOBEL), PROGRESS},
                             TAV_PIX_FLOAT,    ROI_HEIGHT, ExpectChangedInRegionOnly},
};
// clang-format on

/* --- The progress procedure -------------------------------------------------------------- */

/* The record's user value. On 64-bit Windows it has bits above the low 32, which a call that
   passed the fourth argument on in 32 bits would lose. */
#if INTPTR_MAX > INT32_MAX
#define PROGRESS_USER ((intptr_t)0x7E5700000000LL + 0x7E57)
#else
#define PROGRESS_USER 0x7E57
#endif

/* What the progress procedure saw during one call. */
typedef struct Events {
    int starts, ranges, steps, ends;
    int stopAtStep;      /* answer 1 to this STEP (1-based); 0: never */
    int stepsAfterStop;  /* STEP events after the one answered with 1 */
    const char* problem; /* the first event out of protocol, or null */
} Events;
static Events events;

static void EventProblem(const char* problem)
{
    if (events.problem == NULL) events.problem = problem;
}

/* A standard-call procedure, as the callers write it; the header's type must be the same. On
   64-bit Windows __stdcall means nothing and the fourth argument is 64 bits. */
typedef int32_t(__stdcall* StdcallProgress)(int32_t, int32_t, int32_t, intptr_t);
_Static_assert(__builtin_types_compatible_p(TavProgressProc, StdcallProgress),
               "TavProgressProc is a standard-call function of three 32-bit arguments and a "
               "pointer-sized one");

static int32_t __stdcall CountEvents(int32_t event, int32_t a, int32_t b, intptr_t c)
{
    if (events.ends > 0) EventProblem("an event after TAV_PROGRESS_END");
    switch (event) {
    case TAV_PROGRESS_START:
        if (events.starts++ > 0) EventProblem("a second TAV_PROGRESS_START");
        if (a != 0 || b != 0 || c != PROGRESS_USER) EventProblem("TAV_PROGRESS_START without the user value");
        return 0;
    case TAV_PROGRESS_RANGE:
        ++events.ranges;
        if (events.starts != 1 || events.steps > 0) EventProblem("TAV_PROGRESS_RANGE out of place");
        return 0;
    case TAV_PROGRESS_STEP:
        if (events.starts != 1) EventProblem("TAV_PROGRESS_STEP before TAV_PROGRESS_START");
        if (events.stopAtStep > 0 && events.steps >= events.stopAtStep) ++events.stepsAfterStop;
        return ++events.steps == events.stopAtStep ? 1 : 0;
    case TAV_PROGRESS_END:
        ++events.ends;
        if (events.starts != 1) EventProblem("TAV_PROGRESS_END without TAV_PROGRESS_START");
        return 0;
    default: EventProblem("an unknown event"); return 0;
    }
}

/* --- Running the table ------------------------------------------------------------------- */

static int passed, failed;

static void Report(const Operation* op, const char* run, const char* problem)
{
    char what[48];
    snprintf(what, sizeof what, "%s (%s)", op->name, PixelTypeName(op->pixelType));
    if (problem == NULL) {
        ++passed;
        printf("ok      %-24s ordinal %-3u %s\n", what, (unsigned)op->ordinal, run);
    } else {
        ++failed;
        printf("FAILED  %-24s ordinal %-3u %s: %s\n", what, (unsigned)op->ordinal, run, problem);
    }
}

static const char* StatusProblem(int32_t status, int32_t expected)
{
    static char text[96];
    if (status == expected) return NULL;
    snprintf(text, sizeof text, "returned %ld (%s), not %s", (long)status, TavStatusName(status),
             TavStatusName(expected));
    return text;
}

typedef enum RunKind { RUN_PLAIN, RUN_STOPPED, RUN_NULL_IMAGE } RunKind;

/* Calls the operation once on `image` (and `source`); null when everything was as it must be. */
static const char* CallAndExamine(FARPROC entry, const Operation* op, RunKind kind, TavImage image,
                                  TavImage source)
{
    static char text[128];
    static Picture before, after;
    if (!TakePicture(image, op->pixelType, &before)) return "no rows to read";

    const TavProgress progress = {CountEvents, PROGRESS_USER};
    memset(&events, 0, sizeof events);
    events.stopAtStep = kind == RUN_STOPPED ? 1 : 0;
    intptr_t values[MAX_ARGUMENTS];
    int count = 0; /* argument slots */
    for (int i = 0; i < MAX_ARGUMENTS && op->arguments[i].kind != ARG_END; ++i) {
        const Argument* argument = &op->arguments[i];
        uint64_t bits;
        switch (argument->kind) {
        case ARG_IMAGE: values[count++] = kind == RUN_NULL_IMAGE ? 0 : (intptr_t)image; break;
        case ARG_SOURCE: values[count++] = kind == RUN_NULL_IMAGE ? 0 : (intptr_t)source; break;
        case ARG_PROGRESS: values[count++] = (intptr_t)&progress; break;
        case ARG_REAL: memcpy(&bits, &argument->real, sizeof bits);
#if defined(__i386__)
            values[count++] = (intptr_t)(uint32_t)bits;
            values[count++] = (intptr_t)(uint32_t)(bits >> 32);
#else
            values[count++] = (intptr_t)bits;
#endif
            break;
        default: values[count++] = argument->value; break;
        }
    }

    const int32_t status = CallChecked(entry, values, count);
    const char* problem = ConventionProblem();
    if (problem != NULL) return problem;
    const int32_t expected = kind == RUN_PLAIN     ? TAV_OK
                             : kind == RUN_STOPPED ? TAV_ERR_CANCELLED
                                                   : TAV_ERR_BAD_IMAGE;
    if ((problem = StatusProblem(status, expected)) != NULL) return problem;
    if (events.problem != NULL) return events.problem;
    const int expectEvents = kind != RUN_NULL_IMAGE && op->steps > 0;
    if (events.starts != expectEvents || events.ranges != expectEvents || events.ends != expectEvents) {
        snprintf(text, sizeof text, "%d START, %d RANGE and %d END events, not %d of each", events.starts,
                 events.ranges, events.ends, expectEvents);
        return text;
    }
    const int expectSteps = kind == RUN_PLAIN ? op->steps : kind == RUN_STOPPED ? 1 : 0;
    if (events.steps != expectSteps) {
        snprintf(text, sizeof text, "%d STEP events, not %d", events.steps, expectSteps);
        return text;
    }

    if (!TakePicture(image, op->pixelType, &after)) return "no rows to read back";
    switch (kind) {
    case RUN_PLAIN: return op->check(image, &before, &after);
    case RUN_STOPPED: return ExpectUnchangedOutside(image, &before, &after);
    default: return memcmp(&before, &after, sizeof before) == 0 ? NULL : "a refused call changed the image";
    }
}

/* One run on fresh images. */
static const char* RunOnce(FARPROC entry, const Operation* op, RunKind kind)
{
    TavImage image = MakeImage(op->pixelType, 0x1234u);
    TavImage source = MakeImage(op->pixelType, 0x9876u);
    const char* problem = image != NULL && source != NULL ? CallAndExamine(entry, op, kind, image, source)
                                                          : "TAVIMG32.dll made no image";
    TavImgDestroy(source);
    TavImgDestroy(image);
    return problem;
}

/* --- The library's queries ------------------------------------------------------------- */

/* Exports without arguments that answer with a text: each is called once, through the thunk,
   and must give a text of at least one character. */
typedef struct Query {
    const char* name;
    WORD ordinal;
} Query;
static const Query kQueries[] = {
    {"TavInnerLoopPath", 100},
};

static void RunQuery(HMODULE dll, const Query* query)
{
    const char* problem = NULL;
    const char* text = NULL;
    FARPROC entry = GetProcAddress(dll, MAKEINTRESOURCEA(query->ordinal));
    if (entry == NULL) {
        problem = "TAVENH32.dll exports nothing at this ordinal";
    } else {
        text = (const char*)CallCheckedForPointer(entry, NULL, 0);
        problem = ConventionProblem();
        if (problem == NULL && (text == NULL || text[0] == '\0')) problem = "no text";
    }
    if (problem == NULL) {
        ++passed;
        printf("ok      %-24s ordinal %-3u \"%s\"\n", query->name, (unsigned)query->ordinal, text);
    } else {
        ++failed;
        printf("FAILED  %-24s ordinal %-3u %s\n", query->name, (unsigned)query->ordinal, problem);
    }
}

/* Whether an ordinal is one of the tables'. */
static int Listed(unsigned ordinal)
{
    for (size_t i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i)
        if (kOperations[i].ordinal == ordinal) return 1;
    for (size_t i = 0; i < sizeof kQueries / sizeof kQueries[0]; ++i)
        if (kQueries[i].ordinal == ordinal) return 1;
    return 0;
}

int main(void)
{
    HMODULE dll = LoadLibraryA("TAVENH32.dll");
    if (dll == NULL) {
        printf("FAILED  LoadLibrary(\"TAVENH32.dll\"): error %lu\n", (unsigned long)GetLastError());
        return 1;
    }

    for (size_t i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i) {
        const Operation* op = &kOperations[i];
        FARPROC entry = GetProcAddress(dll, MAKEINTRESOURCEA(op->ordinal));
        if (entry == NULL) {
            Report(op, "lookup", "TAVENH32.dll exports nothing at this ordinal");
            continue;
        }
        Report(op, "call", RunOnce(entry, op, RUN_PLAIN));
        if (op->steps > 0) Report(op, "call stopped at its first step", RunOnce(entry, op, RUN_STOPPED));
        Report(op, "call with a null image", RunOnce(entry, op, RUN_NULL_IMAGE));
    }

    for (size_t i = 0; i < sizeof kQueries / sizeof kQueries[0]; ++i) RunQuery(dll, &kQueries[i]);

    /* The export table holds the tables' operations and queries and nothing else. */
    for (unsigned ordinal = 1; ordinal <= 0xFFFF; ++ordinal) {
        if (!Listed(ordinal) && GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)) != NULL) {
            ++failed;
            printf("FAILED  TAVENH32.dll exports ordinal %u, which has no row in this program's tables\n",
                   ordinal);
        }
    }

    const int32_t images = TavImgLiveCount(TAV_LIVE_IMAGES), working = TavImgLiveCount(TAV_LIVE_WORKING),
                  blocks = TavImgLiveCount(TAV_LIVE_BLOCKS);
    if (images != 0 || working != 0 || blocks != 0) {
        ++failed;
        printf("FAILED  left behind: %ld images, %ld working images, %ld TAVIMG32 blocks\n", (long)images,
               (long)working, (long)blocks);
    }
    if (!FreeLibrary(dll)) {
        ++failed;
        printf("FAILED  FreeLibrary: error %lu\n", (unsigned long)GetLastError());
    }

    printf("dll_client: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
