// The machine page's texts and the tier rows it reads from the service's doctor report. The report
// is the service's own and has come in more than one shape, so each field is read by its known
// names in turn.

const whereTexts = {
  native: 'sallowfen runs on this Linux machine as your own user.',
  lima: 'sallowfen runs in a Linux VM the app made with Lima.',
};

export function whereText(layer) {
  return Object.hasOwn(whereTexts, layer) ? whereTexts[layer] : 'sallowfen runs in the app’s own WSL2 distribution.';
}

export const readyText = (readyMs) => `Ready in ${(readyMs / 1000).toFixed(1)} s this launch.`;

const isObject = (value) => typeof value === 'object' && value !== null;
const asText = (value) => (typeof value === 'string' ? value : JSON.stringify(value));

function tierRow(name, entry) {
  const fields = isObject(entry) ? entry : {};
  const on = [fields.on, fields.available, fields.enabled].find((value) => typeof value === 'boolean');
  return {
    name: asText(name ?? ''),
    on,
    why: asText(fields.reason ?? fields.evidence ?? fields.because ?? ''),
    action: asText(fields.action ?? fields.enable ?? ''),
  };
}

// {name, on (true, false or undefined when the report does not say), why, action} per tier: from
// the report's "tiers", else its "capabilities", as a list of named entries or an object of them.
export function tierRows(report) {
  if (!isObject(report)) return [];
  const tiers = report.tiers ?? report.capabilities;
  if (!isObject(tiers)) return [];
  if (Array.isArray(tiers)) return tiers.map((entry) => tierRow(isObject(entry) ? entry.name : undefined, entry));
  return Object.entries(tiers).map(([name, entry]) => tierRow(name, entry));
}

export function tierBadge(on) {
  if (on === true) return { text: 'on', kind: 'sf-badge--running' };
  if (on === false) return { text: 'off', kind: '' };
  return { text: 'unknown', kind: '' };
}
