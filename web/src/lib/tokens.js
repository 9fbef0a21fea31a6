// Design token values for what draws outside the style sheets (the terminal and the charts): read
// from the root element's computed style, so they follow the theme in force when they are read.
export function readTokens(names, root = document.documentElement) {
  const style = getComputedStyle(root);
  return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
}
