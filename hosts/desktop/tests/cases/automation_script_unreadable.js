// env: VUVOZI_SCRIPT={tmp}/missing.txt
// env: VUVOZI_MAX_FRAMES=2
// expect-re: ^\[script\] ERROR: can't read VUVOZI_SCRIPT '.*/missing\.txt'$
// expect: [server] loop: unthrottled, fixed app dt
// expect: [server] stopping after 2 frames
