// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [server] loop: unthrottled, fixed app dt
// expect: [server] stopping after 2 frames
