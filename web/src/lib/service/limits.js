// Fixed bounds of the client: they keep a fast producer or a slow service from growing the page's
// memory or its waits without end.
export const clientLimits = Object.freeze({
  secondMs: 1000,
  // A cached sandbox token is used only while it expires more than this many seconds from now.
  tokenRenewBeforeSeconds: 30,
  // The default time limit of a command.
  runTimeoutSeconds: 30,
  // The upper bound of a template preview's preparation.
  templateStepTimeoutSeconds: 600,
  // Characters of text captured per output stream of a command.
  captureBytes: 1048576,
});

export const maxPendingTerminalFrames = 128;
export const healthProbeGapMs = 100;
export const defaultTerminalSize = Object.freeze({ cols: 80, rows: 24 });
