"""Native plugins in the real host: folders from VUVOZI_PLUGIN_DIRS and the executable's own
"plugins" folder, a service call answered from a plugin thread, a dotted script method, a session
closed with calls waiting, and the unload call at shutdown."""
import os
import shutil
import struct
import sys

import hosttest

exe = sys.argv[1]
built = os.environ["VZ_TEST_PLUGINS"]

SCRIPT = r"""
console.log('supported ' + _vuvoziService.supported('echo') + ' ' + _vuvoziService.version('echo') +
            ' ' + _vuvoziService.version('nope'));
console.log('method ' + echo.tools.run({a: [1, 'x']}, 2.5, function () {}));
var id = _vuvoziService.open('echo', '{"k":1}', function (ev, payload) {
  console.log('event ' + ev + ' ' + JSON.stringify(payload));
});
var held = _vuvoziService.open('echo', '{}', function () {});
function ok(tag) { return function (r) { console.log(tag + ' resolved ' + JSON.stringify(r)); }; }
function err(tag) { return function (e) { console.log(tag + ' rejected ' + e); }; }
_vuvoziService.call(held, 'hold', 1, ok('held1'), err('held1'));
_vuvoziService.call(held, 'hold', 2, ok('held2'), err('held2'));
_vuvoziService.close(held);
_vuvoziService.call(id, 'emit', {x: [1, 2.5, 'y\n']}, ok('call'), err('call'));
console.log('open ' + _vuvoziService.open('nope', '{}', function () {}));
"""


def loaded_end(elf):
    """The end of the last loaded segment of a 64-bit little-endian ELF file."""
    phoff, = struct.unpack_from("<Q", elf, 32)
    phentsize, phnum = struct.unpack_from("<HH", elf, 54)
    end = 0
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if p_type == 1:
            end = max(end, p_offset + p_filesz)
    return end


def main():
    with hosttest.Host(exe, initial_js=SCRIPT) as host:
        a = host.path("A")
        own = os.path.join(host.bin, "plugins")
        os.makedirs(a)
        os.makedirs(own)
        shutil.copy(os.path.join(built, "echo", "echo.so"), os.path.join(a, "echo.so"))
        shutil.copy(os.path.join(built, "not_a_plugin", "not_a_plugin.so"), os.path.join(a, "not_a_plugin.so"))
        shutil.copy(os.path.join(built, "echo", "echo.so"), os.path.join(own, "Echo.so"))
        # What an interrupted copy leaves: a real shared library cut inside its last loaded segment.
        with open(os.path.join(built, "echo", "echo.so"), "rb") as src:
            whole = src.read()
        with open(os.path.join(a, "cut.so"), "wb") as dst:
            dst.write(whole[:loaded_end(whole) - 16])
        with open(os.path.join(a, "text.so"), "w") as dst:
            dst.write("not a library\n")
        status, out = host.run_until("[DEBUG] call resolved " + '{"method":"emit","args":{"x":[1,2.5,"y\\n"]}}',
                                        env={"VUVOZI_PLUGIN_DIRS": a + "::" + a})
        real_a, real_own = os.path.realpath(a), os.path.realpath(own)
    print(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    hosttest.expect_in_order(out, [
        "[plugin:cut.so] skipped: file cut short (a segment ends past its end)",
        "[plugin:echo.so] register: version 1 size 96 host dev",
        '[svc] service registered: "echo"',
        "[plugin:echo.so] method registered: echo.tools.run",
        "[plugin:echo.so] loaded (%s/echo.so)" % real_a,
        "[plugin:not_a_plugin.so] not a vorpane plugin (no vorpane_plugin_register) \u2014 ignored",
        "[plugin:text.so] skipped: shorter than an ELF header",
        "[plugin:Echo.so] duplicate in %s \u2014 the earlier one wins" % real_own,
        "[server] native plugins: 1 loaded",
        "[DEBUG] supported true 1 0",
        '[DEBUG] method [{"a":[1,"x"]},2.5,null]',
        '[plugin:echo.so] open session 1 config {"k":1}',
        "[plugin:echo.so] open session 2 config {}",
        "[plugin:echo.so] close session 2",
        "[DEBUG] open -1",
        "[DEBUG] held1 rejected service session closed",
        "[DEBUG] held2 rejected service session closed",
        '[DEBUG] event tick {"n":1}',
        '[DEBUG] call resolved {"method":"emit","args":{"x":[1,2.5,"y\\n"]}}',
        "[plugin:echo.so] close session 1",
        "[plugin:echo.so] unloaded",
        "[server] shutdown",
    ])
    print("1 passed, 0 failed")


main()
