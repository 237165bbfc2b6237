; A small DOS program for scripts/dosbox-cache-experiment.py: asks DOS
; (INT 21h) to open each file Q:\NAMES.TXT names (one full path a line, ended
; by CR LF) and tells which file it got. For each line, Q:\RESULT.TXT gets
; "Y" and the file's first line (up to 60 bytes), or "N" and DOS's error code
; in two hex digits, then CR LF; and "END" CR LF once all are done. Assemble:
; nasm -f bin -o X.COM read_names.asm
        org     100h

buffer_size     equ     8000h
content_size    equ     60

        mov     dx, names_file
        mov     ax, 3D00h               ; open for reading
        int     21h
        jc      quit
        mov     bx, ax
        mov     dx, buffer
        mov     cx, buffer_size
        mov     ah, 3Fh                 ; read
        int     21h
        jc      quit
        add     ax, buffer
        mov     [data_end], ax
        mov     ah, 3Eh                 ; close
        int     21h

        mov     dx, result_file
        xor     cx, cx
        mov     ah, 3Ch                 ; create
        int     21h
        jc      quit
        mov     [result_handle], ax

        mov     si, buffer
next_line:
        cmp     si, [data_end]
        jae     finish
        mov     [path], si
find_end:
        cmp     si, [data_end]
        jae     ask
        cmp     byte [si], 13
        je      ask
        inc     si
        jmp     find_end
ask:
        mov     byte [si], 0            ; the path as DOS takes it: ASCIIZ
        add     si, 2                   ; past CR LF
        mov     dx, [path]
        mov     ax, 3D00h
        int     21h
        jc      refused
        mov     bx, ax
        mov     dx, answer + 1
        mov     cx, content_size
        mov     ah, 3Fh
        int     21h
        jnc     .got
        xor     ax, ax
.got:
        mov     [content_length], ax
        mov     ah, 3Eh
        int     21h
        mov     byte [answer], 'Y'
        ; The first line only: up to a CR, an LF or the bytes read.
        mov     di, answer + 1
        mov     cx, [content_length]
.scan:
        jcxz    .line_end
        cmp     byte [di], 13
        je      .line_end
        cmp     byte [di], 10
        je      .line_end
        inc     di
        dec     cx
        jmp     .scan
.line_end:
        jmp     tell
refused:
        mov     byte [answer], 'N'
        mov     ah, al
        shr     al, 4
        call    hex_digit
        mov     [answer + 1], al
        mov     al, ah
        and     al, 0Fh
        call    hex_digit
        mov     [answer + 2], al
        mov     di, answer + 3
tell:
        mov     word [di], 0A0Dh        ; CR LF
        add     di, 2
        mov     cx, di
        sub     cx, answer
        mov     bx, [result_handle]
        mov     dx, answer
        mov     ah, 40h                 ; write
        int     21h
        jmp     next_line

finish:
        mov     bx, [result_handle]
        mov     dx, end_line
        mov     cx, 5
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
quit:
        mov     ax, 4C00h
        int     21h

; al (0 to 15) as a hex digit.
hex_digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .done
        add     al, 'A' - '9' - 1
.done:
        ret

names_file      db      'Q:\NAMES.TXT', 0
result_file     db      'Q:\RESULT.TXT', 0
end_line        db      'END', 13, 10
path            dw      0
data_end        dw      0
result_handle   dw      0
content_length  dw      0
answer          times content_size + 3 db 0
buffer:
