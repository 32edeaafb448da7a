// as: app
// args: {app} --server
// sdk: 2.0
// (a role runs paced at 60 Hz: the file worker answers within the frames counted)
// env: VUVOZI_MAX_FRAMES=120
// Outside text in a log line stays on that line: a file name or asset path is shown with its
// controls escaped, and a script's own multi-line text continues on indented lines, so no line a
// script writes can pass for one of the host's.
// expect-re: ^\[files\] write\('u\\n\[net\] listening on 0\.0\.0\.0:40000 \(max 16\)\\n\.txt'\) -> 2 bytes into .*/u\\n\[net\] listening on 0\.0\.0\.0:40000 \(max 16\)\\n\.txt$
// expect-re: ^\[files\] delete\('u\\n\[net\] listening
// expect: [res] fetchLocal('v\n[net] listening on 0.0.0.0:40000 (max 16)\n.txt') -> -1: no such file in the launch folder, its assets/ or the runtime folder
// expect: [DEBUG] console: first
// expect:   [net] listening on 0.0.0.0:40000 (max 16)
// expect: [ERROR] error: \x1b[2J\r
// expect:   [net] listening on 0.0.0.0:40000 (max 16)
// reject-line: [net] listening on 0.0.0.0:40000 (max 16)
const forged = '\n[net] listening on 0.0.0.0:40000 (max 16)\n';
_vuvoziFiles.write('u' + forged + '.txt', 'ok', false, () => {
    _vuvoziFiles.remove('u' + forged + '.txt', false, () => {
        _vuvoziFetch.local('v' + forged + '.txt');
        console.log('console: first' + forged.slice(0, -1));
        console.error('error: \x1b[2J\r' + forged.slice(0, -1));
    }, e => console.log('remove failed ' + e));
}, e => console.log('write failed ' + e));
