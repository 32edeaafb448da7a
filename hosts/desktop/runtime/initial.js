// Start-up script: runs the application named on the command line.
(function () {
  var arg = typeof _vuvoziApp !== 'undefined' && _vuvoziApp.getArgv ? _vuvoziApp.getArgv() : '';
  console.info('[boot] initial.js started, launch arg: \'' + arg + '\'');
})();
