; A small DOS program for experiments with a DOSBox that keeps running while
; the host changes its drives: waits until the file its command tail names
; holds at least one byte (the host writes it when it is done), looking
; again every tenth of a second. The file should be there, empty, before
; DOSBox starts, so that no cache of names stands between. Assemble:
; nasm -f bin -o X.COM wait_file.asm
        org     100h

        mov     si, 81h                 ; the command tail
skip_blanks:
        lodsb
        cmp     al, ' '
        je      skip_blanks
        cmp     al, 9
        je      skip_blanks
        dec     si
        mov     [path], si
find_end:
        lodsb
        cmp     al, 13
        je      found_end
        cmp     al, ' '
        je      found_end
        jmp     find_end
found_end:
        mov     byte [si - 1], 0        ; the path as DOS takes it: ASCIIZ

look:
        mov     dx, [path]
        mov     ax, 3D00h               ; open for reading
        int     21h
        jc      pause
        mov     bx, ax
        mov     dx, first_byte
        mov     cx, 1
        mov     ah, 3Fh                 ; read
        int     21h
        jc      close
        mov     [bytes_read], ax
close:
        mov     ah, 3Eh
        int     21h
        cmp     word [bytes_read], 0
        jne     done
pause:
        mov     cx, 1                   ; CX:DX microseconds: 100000
        mov     dx, 86A0h
        mov     ah, 86h                 ; BIOS wait
        int     15h
        jmp     look
done:
        mov     ax, 4C00h
        int     21h

path            dw      0
bytes_read      dw      0
first_byte      db      0
