// env: VUVOZI_MAX_FRAMES=1
// env: VUVOZI_FIXED_DT=1001
// expect: [desktop] WARNING: ignoring VUVOZI_FIXED_DT='1001' (want 1..1000 ms)
// expect: [server] loop: unthrottled, fixed app dt
