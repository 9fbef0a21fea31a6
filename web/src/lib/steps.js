// One line per run of equal step ids: a step that reports again (a download's byte counts)
// replaces its own line, and a step id that comes back after another begins a new line.
export function mergeStep(steps, message) {
  if (steps.length > 0 && steps[steps.length - 1].step === message.step) {
    steps[steps.length - 1] = message;
  } else {
    steps.push(message);
  }
}
