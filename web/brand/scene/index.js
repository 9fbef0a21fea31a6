// The design system's script: assigns `window.Sallowfen`.
import { ANIM } from './anim.js';
import { bindCopy } from './copy.js';
import { TIMES } from './palettes.js';
import { Player } from './player.js';
import { Scene } from './scene.js';
import { SPRITE, frame } from './sprites.js';

// Scenes for every [data-sf-scene] and players for every [data-sf-anim] under `root`.
function mount(root = document) {
  bindCopy(root);
  const scenes = [];
  for (const el of root.querySelectorAll('[data-sf-scene]')) {
    if (el._sf) continue;
    el._sf = new Scene(el, {});
    scenes.push(el._sf);
  }
  for (const el of root.querySelectorAll('[data-sf-anim]')) {
    if (el._sf) continue;
    el._sf = Player(el, el.dataset.sfAnim, { px: el.dataset.px, ground: el.dataset.ground, foot: el.dataset.foot });
  }
  return scenes;
}

window.Sallowfen = { Scene, Player, mount, bindCopy, ANIM, TIMES, SPRITE, frame, version: '3.1.0' };
