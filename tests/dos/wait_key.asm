; A small DOS program for the tests that never ends by itself: it prints a
; line, then waits for a key, which nobody can press in a headless DOSBox.
        org     100h

        mov     dx, waiting
        mov     ah, 09h
        int     21h
        mov     ah, 08h                 ; read a key, no echo: waits
        int     21h
        mov     ax, 4C00h
        int     21h

waiting         db      'WAITING FOR A KEY', 13, 10, '$'
