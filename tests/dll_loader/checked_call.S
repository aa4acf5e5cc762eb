# SPDX-License-Identifier: LGPL-2.1-or-later
# One call into the DLL with the stack at a chosen alignment, recording what the callee
# left in the registers a caller relies on.
#
#   void kalvento_checked_call(struct CheckedCall* call)       (cdecl)
#
# struct CheckedCall (checked_call.h):
#    0 function   4 arguments   8 argument count   12 offset (esp mod 16 at the call)
#   16 bytes the callee pops    20 eax   24 edx   28 ebx   32 esi   36 edi   40 ebp
#   44 esp after the return     48 eflags after the return   52 esp expected after the return
#
# Before the call ebx, esi, edi and ebp hold known values (kCanary* in checked_call.h) and
# the direction flag is clear. Calls nest (DllMain runs _initterm, which runs the DLL's
# constructors through here too): the two slots below are saved and restored around each.

        .text
        .globl  kalvento_checked_call
        .type   kalvento_checked_call, @function
kalvento_checked_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        call    .Lhere1
.Lhere1:
        popl    %ebx
        addl    $_GLOBAL_OFFSET_TABLE_+(.-.Lhere1), %ebx
        pushl   saved_esp@GOTOFF(%ebx)
        pushl   current_call@GOTOFF(%ebx)
        movl    28(%esp), %edx                  # the record: past 6 pushes and the return address
        movl    %edx, current_call@GOTOFF(%ebx)
        movl    %esp, saved_esp@GOTOFF(%ebx)

        # esp at the call instruction: 256 bytes down, 16-aligned, plus the offset asked for.
        leal    -256(%esp), %eax
        andl    $-16, %eax
        addl    12(%edx), %eax
        movl    %eax, %ecx
        addl    16(%edx), %ecx
        movl    %ecx, 52(%edx)
        movl    8(%edx), %ecx
        movl    4(%edx), %esi
        movl    %eax, %esp
        xorl    %edi, %edi
.Lcopy:
        cmpl    %ecx, %edi
        jae     .Lcopied
        movl    (%esi,%edi,4), %ebp
        movl    %ebp, (%esp,%edi,4)
        incl    %edi
        jmp     .Lcopy
.Lcopied:
        movl    (%edx), %eax
        movl    $0x6b610b01, %ebx
        movl    $0x6b610501, %esi
        movl    $0x6b610d01, %edi
        movl    $0x6b610e01, %ebp
        movl    $0x6b610c01, %ecx
        movl    $0x6b610d02, %edx
        cld
        call    *%eax

        pushfl
        pushl   %ecx
        call    .Lhere2
.Lhere2:
        popl    %ecx
        addl    $_GLOBAL_OFFSET_TABLE_+(.-.Lhere2), %ecx
        pushl   %ecx
        movl    current_call@GOTOFF(%ecx), %ecx
        movl    %eax, 20(%ecx)
        movl    %edx, 24(%ecx)
        movl    %ebx, 28(%ecx)
        movl    %esi, 32(%ecx)
        movl    %edi, 36(%ecx)
        movl    %ebp, 40(%ecx)
        leal    12(%esp), %eax                  # esp as the callee left it
        movl    %eax, 44(%ecx)
        movl    8(%esp), %eax
        movl    %eax, 48(%ecx)
        popl    %edx
        movl    saved_esp@GOTOFF(%edx), %esp
        cld
        popl    current_call@GOTOFF(%edx)
        popl    saved_esp@GOTOFF(%edx)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   kalvento_checked_call, .-kalvento_checked_call

        .local  current_call
        .comm   current_call, 4, 4
        .local  saved_esp
        .comm   saved_esp, 4, 4

        .section .note.GNU-stack,"",@progbits
