// Which entries the context menu of a file row offers. No DOM.

// The attribute bit the Linux volume source sets on regular files with an execute bit.
const EXECUTABLE_ATTRIBUTE = 0x80000000;

// On Linux only programs can be run with other rights: files with an execute bit and
// desktop entries. Windows asks the shell for any file, as its own menus do.
export function isProgram(row) {
  if (row.isDir) return false;
  // By the path: a desktop entry's row may be titled with its application's name.
  return (Number(row.attributes) & EXECUTABLE_ATTRIBUTE) !== 0 || /\.desktop$/i.test(row.path || row.title);
}

// The label of the elevated-run entry for a row, or '' when the entry is not offered.
export function runAsAdministratorLabel(row, platform) {
  if (platform !== 'linux') return 'Run as Administrator';
  return isProgram(row) ? 'Run as administrator' : '';
}
