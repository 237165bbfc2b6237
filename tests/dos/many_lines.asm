; A small DOS program for the tests: prints 4096 lines of 64 characters
; (256 KiB) through DOS (INT 21h), more than a nearly full folder can take
; when its output is redirected into one. Assemble: nasm -f bin -o X.COM
        org     100h

        mov     cx, 4096
print:
        push    cx
        mov     dx, line
        mov     ah, 09h                 ; print a "$"-ended string
        int     21h
        pop     cx
        loop    print
        mov     ax, 4C00h
        int     21h

line    db      'LINE OF OUTPUT THAT A NEARLY FULL FOLDER CANNOT WHOLLY KEEP ..', 13, 10, '$'
