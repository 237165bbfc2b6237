; A small DOS program for the tests: asks DOS (INT 21h) for each name of
; Q:\NAMES.TXT, as a board's own programs ask for the names a listing shows.
; Each line of NAMES.TXT is "F ", "D " or "R " and a full path, ended by
; CR LF: F opens the file for reading (3Dh), D makes the folder current
; (3Bh), R opens the file and reads it, to tell which file the name opens.
; For each line, Q:\RESULT.TXT gets "Y" and, for R, the file's first line
; (up to 60 bytes), or "Y00" for F and D; or "N" and DOS's error code in two
; hex digits; then CR LF. "END" CR LF follows the last, so that a caller
; can tell it has done. Assemble: nasm -f bin -o X.COM open_names.asm
        org     100h

buffer_size     equ     0B000h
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
        mov     al, [si]                ; the kind: F, D or R
        mov     [kind], al
        add     si, 2                   ; the kind and its blank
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
        mov     byte [answer], 'Y'
        mov     word [answer + 1], '00'
        mov     di, answer + 3
        mov     dx, [path]
        cmp     byte [kind], 'D'
        je      enter_folder
        mov     ax, 3D00h
        int     21h
        jc      refused
        mov     bx, ax
        cmp     byte [kind], 'R'
        jne     close_file
        mov     dx, answer + 1
        mov     cx, content_size
        mov     ah, 3Fh
        int     21h
        jnc     read_done
        xor     ax, ax
read_done:
        ; The first line only: up to a CR, an LF or the bytes read.
        mov     di, answer + 1
        mov     cx, ax
scan:
        jcxz    close_file
        cmp     byte [di], 13
        je      close_file
        cmp     byte [di], 10
        je      close_file
        inc     di
        dec     cx
        jmp     scan
close_file:
        mov     ah, 3Eh
        int     21h
        jmp     tell
enter_folder:
        mov     ah, 3Bh                 ; change directory
        int     21h
        jnc     tell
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
kind            db      0
path            dw      0
data_end        dw      0
result_handle   dw      0
answer          times content_size + 3 db 0
buffer:
