// Byte counts as whole decimal megabytes.
export function megabytes(bytes) {
  return `${Math.round(bytes / 1_000_000)} MB`;
}

const layerLabels = { native: 'this machine', lima: 'Linux VM (Lima)', wsl: 'WSL2' };

// What the host chip says: "{where} · sallowfen {version}".
export function hostChipText(info) {
  const where = Object.hasOwn(layerLabels, info.layer) ? layerLabels[info.layer] : '';
  return `${where} · sallowfen ${info.sallowfen}`;
}
