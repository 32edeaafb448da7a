// file: drive.txt=# taps, a key, a wait and a named target\ntap 10 20\nkey Space 50\nwait 100\ntap "Start"\n
// env: VUVOZI_SCRIPT={tmp}/drive.txt
// env: VUVOZI_FIXED_DT=16
// expect-re: ^\[script\] loaded 4 commands from '.*/drive\.txt'$
// expect: [server] loop: unthrottled, fixed app dt
// expect: [script] #2 done tap
// expect: [script] #3 done key
// expect: [script] #4 done wait
// expect: [script] #5 error tap: "Start": this host has no UI to resolve a target in — give X Y coordinates
// expect: [script] end
// expect: [server] stopping after 17 frames
// expect: [server] shutdown
