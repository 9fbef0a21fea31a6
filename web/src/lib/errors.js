// The text a screen shows for a rejection: a command's plain string, an error's message, or
// anything else as JSON.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}
