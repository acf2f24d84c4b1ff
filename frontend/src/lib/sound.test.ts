import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A recording stand-in for Web Audio (jsdom has none): it keeps every scheduled
// parameter change so the blip and hum envelopes can be checked.
class Param {
  events: [string, number, number, number?][] = [];
  value = 0;
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(['exp', v, t]);
  }
  setTargetAtTime(v: number, t: number, c: number) {
    this.events.push(['target', v, t, c]);
  }
}

class FakeNode {
  connectedTo: unknown[] = [];
  connect(node: unknown) {
    this.connectedTo.push(node);
  }
  disconnect() {
    this.connectedTo = [];
  }
}

class FakeOscillator extends FakeNode {
  type = 'sine';
  frequency = new Param();
  detune = new Param();
  started?: number;
  stopped?: number;
  onended: (() => void) | null = null;
  start(t = 0) {
    this.started = t;
  }
  stop(t = 0) {
    this.stopped = t;
  }
}

class FakeGain extends FakeNode {
  gain = new Param();
}

class FakeAudioContext extends EventTarget {
  static instances: FakeAudioContext[] = [];
  state = 'suspended';
  currentTime = 10;
  destination = {};
  oscillators: FakeOscillator[] = [];
  gains: FakeGain[] = [];
  closed = false;
  constructor() {
    super();
    FakeAudioContext.instances.push(this);
  }
  async resume() {
    this.changeState('running');
  }
  async suspend() {
    this.changeState('suspended');
  }
  /** What the browser does itself, asked or not (a context made during a press is started). */
  changeState(state: string) {
    if (state === this.state) return;
    this.state = state;
    this.dispatchEvent(new Event('statechange'));
  }
  async close() {
    this.closed = true;
  }
  createOscillator() {
    const oscillator = new FakeOscillator();
    this.oscillators.push(oscillator);
    return oscillator;
  }
  createGain() {
    const gain = new FakeGain();
    this.gains.push(gain);
    return gain;
  }
}

type SoundModule = typeof import('./sound');
let sound: SoundModule;

beforeEach(async () => {
  FakeAudioContext.instances = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.resetModules();
  sound = await import('./sound');
});
afterEach(() => vi.unstubAllGlobals());

const ctx = () => FakeAudioContext.instances[0];

describe('interface sounds', () => {
  it('stay silent until the first press unlocks them; the press itself is heard', () => {
    sound.playUiSound('hover', true, 0.35);
    expect(FakeAudioContext.instances).toHaveLength(0);
    sound.unlockAudio(true);
    sound.playUiSound('click', true, 0.35);
    expect(ctx().state).toBe('running');
    expect(ctx().oscillators).toHaveLength(1);
  });

  it('the context runs only while a blip plays, and stops when the blip ends', () => {
    sound.unlockAudio(true);
    expect(ctx().state).toBe('suspended');
    sound.playUiSound('click', true, 0.35);
    sound.playUiSound('hover', true, 0.35);
    expect(ctx().state).toBe('running');
    const [click, hover] = ctx().oscillators;
    click.onended!();
    expect(ctx().state).toBe('running');
    hover.onended!();
    hover.onended!();
    expect(ctx().state).toBe('suspended');
    sound.playUiSound('tab', true, 0.35);
    expect(ctx().state).toBe('running');
  });

  it('a context the browser starts on its own after the press rests again while nothing is heard', async () => {
    const requestsCarriedOut = () => new Promise((resolve) => setTimeout(resolve));
    sound.unlockAudio(true);
    expect(ctx().state).toBe('suspended');
    ctx().changeState('running');
    expect(ctx().state).toBe('suspended');
    // With the hum heard the start is kept; unwatched, it is put to rest.
    sound.setAmbience(true, 0.35);
    expect(ctx().state).toBe('running');
    sound.setWatched(false);
    expect(ctx().state).toBe('suspended');
    await requestsCarriedOut();
    ctx().changeState('running');
    expect(ctx().state).toBe('suspended');
    // Started while the suspend asked for is still under way: put to rest once it is carried out.
    sound.setWatched(true);
    sound.setWatched(false);
    ctx().changeState('running');
    expect(ctx().state).toBe('running');
    await requestsCarriedOut();
    expect(ctx().state).toBe('suspended');
  });

  it('a request the context refuses is not asked again and again', async () => {
    sound.unlockAudio(true);
    const refused = vi.fn(() => Promise.reject(new Error('not allowed')));
    ctx().resume = refused;
    sound.playUiSound('click', true, 0.35);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(refused).toHaveBeenCalledTimes(1);
    expect(ctx().state).toBe('suspended');
  });

  it('a blip whose end is never reported stops counting a second after its planned end', () => {
    vi.useFakeTimers();
    try {
      sound.unlockAudio(true);
      sound.playUiSound('launch', true, 0.35);
      vi.advanceTimersByTime(1_270);
      expect(ctx().state).toBe('running');
      vi.advanceTimersByTime(20);
      expect(ctx().state).toBe('suspended');
      // The late report of the same end changes nothing.
      ctx().oscillators[0].onended!();
      sound.playUiSound('click', true, 0.35);
      expect(ctx().state).toBe('running');
    } finally {
      vi.useRealTimers();
    }
  });

  it('the hum keeps the context running only while somebody watches the window', () => {
    sound.setAmbience(true, 0.35);
    sound.unlockAudio(true);
    expect(ctx().state).toBe('running');
    sound.setWatched(false);
    expect(ctx().state).toBe('suspended');
    // A blip is still heard behind an unfocused window, and the context rests again after it.
    sound.playUiSound('hover', true, 0.35);
    expect(ctx().state).toBe('running');
    ctx().oscillators[2].onended!();
    expect(ctx().state).toBe('suspended');
    sound.setWatched(true);
    expect(ctx().state).toBe('running');
    // Sounds turned off: the frame asks for no ambience, and nothing is left to hear.
    sound.setAmbience(false, 0.35);
    expect(ctx().state).toBe('suspended');
  });

  it('a blip follows its table entry with a peak of volume × 0.045', () => {
    sound.unlockAudio(true);
    sound.playUiSound('launch', true, 0.35);
    const [oscillator] = ctx().oscillators;
    const gain = ctx().gains[0];
    expect(oscillator.type).toBe('triangle');
    expect(oscillator.frequency.events).toEqual([
      ['set', 90, 10],
      ['exp', 360, 10.28],
    ]);
    expect(gain.gain.events[0]).toEqual(['set', 0.0001, 10]);
    expect(gain.gain.events[1][1]).toBeCloseTo(0.01575, 10);
    expect(gain.gain.events[1][2]).toBeCloseTo(10.008, 10);
    expect(gain.gain.events[2]).toEqual(['exp', 0.0001, 10.28]);
    expect(oscillator.started).toBe(10);
    expect(oscillator.stopped).toBeCloseTo(10.3, 10);
  });

  it.each([
    ['sounds off', false, 0.35],
    ['volume 0', true, 0],
  ])('%s: no blip', (_name, enabled, volume) => {
    sound.unlockAudio(true);
    sound.playUiSound('click', enabled, volume);
    expect(ctx().oscillators).toHaveLength(0);
  });

  it('with sounds off nothing unlocks, so neither blips nor the hum play', () => {
    sound.unlockAudio(false);
    sound.setAmbience(true, 0.35);
    sound.playUiSound('click', true, 0.35);
    expect(FakeAudioContext.instances).toHaveLength(0);
  });

  it('the hum fades in to volume × 0.006, glides on volume changes and stops at volume 0', () => {
    sound.setAmbience(true, 0.35);
    sound.unlockAudio(true);
    const [low, high] = ctx().oscillators;
    expect([low.type, low.frequency.value, low.detune.value]).toEqual(['sine', 43, 5]);
    expect([high.type, high.frequency.value, high.detune.value]).toEqual(['triangle', 64, -7]);
    const humGain = ctx().gains[0];
    expect(humGain.gain.events[1][0]).toBe('exp');
    expect(humGain.gain.events[1][1]).toBeCloseTo(0.0021, 10);
    expect(humGain.gain.events[1][2]).toBe(11.5);

    sound.setAmbience(true, 0.5);
    expect(humGain.gain.events[2][0]).toBe('target');
    expect(humGain.gain.events[2][1]).toBeCloseTo(0.003, 10);
    expect(ctx().oscillators).toHaveLength(2);

    sound.setAmbience(true, 0);
    expect(low.stopped).toBeDefined();
    expect(high.stopped).toBeDefined();
    expect(humGain.connectedTo).toEqual([]);
  });

  it('stopAudio closes the context; a later unlock makes a new one', () => {
    sound.unlockAudio(true);
    sound.stopAudio();
    expect(ctx().closed).toBe(true);
    sound.playUiSound('click', true, 0.35);
    expect(FakeAudioContext.instances).toHaveLength(1);
    sound.unlockAudio(true);
    expect(FakeAudioContext.instances).toHaveLength(2);
  });
});
