; A small DOS program for the tests: prints "TAIL:" and its command tail,
; then writes the tail into TAIL.TXT in its current directory, all through
; DOS (INT 21h), as a board's own tools do. Assemble: nasm -f bin -o X.COM
        org     100h

        mov     dx, banner
        mov     ah, 09h                 ; print a "$"-ended string
        int     21h
        mov     cl, [80h]               ; the tail's length, from the PSP
        xor     ch, ch
        mov     [length], cx
        mov     bx, 1                   ; standard output: DOS redirects it
        mov     dx, 81h
        mov     ah, 40h                 ; write
        int     21h
        mov     dx, line_end
        mov     ah, 09h
        int     21h

        mov     dx, file_name
        xor     cx, cx
        mov     ah, 3Ch                 ; create, in the current directory
        int     21h
        jc      done
        mov     bx, ax
        mov     cx, [length]
        mov     dx, 81h
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh                 ; close
        int     21h
done:
        mov     ax, 4C00h
        int     21h

banner          db      'TAIL:$'
line_end        db      13, 10, '$'
file_name       db      'TAIL.TXT', 0
length          dw      0
