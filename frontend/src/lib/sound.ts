// Interface sounds synthesised with Web Audio; there are no sound files.

export type UiSoundKind =
  | 'hover'
  | 'click'
  | 'tab'
  | 'add'
  | 'remove'
  | 'complete'
  | 'error'
  | 'launch'
  | 'lock';

/** kind → [start Hz, end Hz, duration s] */
export const uiSoundTable: Record<UiSoundKind, readonly [number, number, number]> = {
  hover: [180, 210, 0.025],
  click: [120, 90, 0.045],
  tab: [230, 290, 0.04],
  add: [260, 390, 0.09],
  remove: [180, 110, 0.08],
  complete: [260, 520, 0.18],
  error: [160, 85, 0.16],
  launch: [90, 360, 0.28],
  lock: [150, 70, 0.06],
};

// How long after its planned end a blip whose end was never reported stops counting as heard.
const BLIP_END_GRACE_S = 1;

interface Hum {
  oscillators: OscillatorNode[];
  gain: GainNode;
}

let context: AudioContext | undefined;
let unlocked = false;
let hum: Hum | undefined;
let ambienceWanted = false;
let ambienceVolume = 0;
// Whether the window is shown and focused: a hum nobody is there to hear is not kept running.
let watched = true;
let blipsPlaying = 0;
// What the context was last asked to be: its own state only changes once a request has been
// carried out, and a blip must not take a suspend still under way for a running context.
let asked: 'running' | 'suspended' = 'suspended';
let requestsUnderWay = 0;
// Whether the context's own state changed while a request was under way, unweighed so far.
let changedMeanwhile = false;

function ensureContext(): AudioContext | undefined {
  if (!context && typeof AudioContext !== 'undefined') {
    const made = new AudioContext();
    context = made;
    asked = made.state === 'running' ? 'running' : 'suspended';
    // A context made during a press may be started by the browser on its own a moment later,
    // asked or not: each change of its own state is weighed again.
    made.addEventListener('statechange', () => {
      if (context !== made) return;
      if (requestsUnderWay > 0) changedMeanwhile = true;
      settle();
    });
  }
  return context;
}

/**
 * A running context costs the web process about a tenth of a core even when silent, so it runs
 * only while something can be heard: a blip, or the hum while somebody watches the window.
 */
function settle(): void {
  if (!context) return;
  const audible = unlocked && (blipsPlaying > 0 || (hum !== undefined && watched));
  const wanted = audible ? 'running' : 'suspended';
  // Asked for already, and either carried out or still under way (the state is not changed yet).
  // A context the system holds (interrupted) is left to it: it reports when it lets go.
  const ours = context.state === 'running' || context.state === 'suspended';
  if (wanted === asked && (context.state === wanted || !ours || requestsUnderWay > 0)) return;
  asked = wanted;
  requestsUnderWay += 1;
  const ctx = context;
  // A change of the context's own state while requests were under way (the browser may have
  // started it meanwhile) is weighed once they are carried out. A refused request is not simply
  // asked again: that would go on for as long as it is refused.
  const done = () => {
    if (context !== ctx) return;
    requestsUnderWay -= 1;
    if (requestsUnderWay > 0 || !changedMeanwhile) return;
    changedMeanwhile = false;
    settle();
  };
  void (wanted === 'running' ? ctx.resume() : ctx.suspend()).catch(() => {}).finally(done);
}

function stopHum(): void {
  if (!hum) return;
  for (const oscillator of hum.oscillators) {
    try {
      oscillator.stop();
    } catch {
      // already stopped
    }
  }
  hum.gain.disconnect();
  hum = undefined;
}

function updateHum(): void {
  if (!context || !unlocked || !ambienceWanted || ambienceVolume <= 0) {
    stopHum();
    settle();
    return;
  }
  const now = context.currentTime;
  if (hum) {
    hum.gain.gain.setTargetAtTime(ambienceVolume * 0.006, now, 0.15);
    return;
  }
  const gain = context.createGain();
  gain.gain.setValueAtTime(0.0001, now);
  gain.gain.exponentialRampToValueAtTime(Math.max(ambienceVolume * 0.006, 0.0001), now + 1.5);
  gain.connect(context.destination);
  const low = context.createOscillator();
  low.type = 'sine';
  low.frequency.value = 43;
  low.detune.value = 5;
  const high = context.createOscillator();
  high.type = 'triangle';
  high.frequency.value = 64;
  high.detune.value = -7;
  for (const oscillator of [low, high]) {
    oscillator.connect(gain);
    oscillator.start(now);
  }
  hum = { oscillators: [low, high], gain };
  settle();
}

/** The first pointer press unlocks audio (browsers refuse sound before a gesture). */
export function unlockAudio(enabled: boolean): void {
  if (!enabled || unlocked) return;
  const ctx = ensureContext();
  if (!ctx) return;
  unlocked = true;
  updateHum();
}

export function setAmbience(wanted: boolean, volume: number): void {
  ambienceWanted = wanted;
  ambienceVolume = volume;
  updateHum();
}

/** Whether the window is shown and focused; the hum is only kept running while it is. */
export function setWatched(value: boolean): void {
  watched = value;
  settle();
}

export function stopAudio(): void {
  stopHum();
  unlocked = false;
  blipsPlaying = 0;
  requestsUnderWay = 0;
  changedMeanwhile = false;
  if (context) {
    void context.close().catch(() => {});
    context = undefined;
  }
}

export function playUiSound(kind: UiSoundKind, enabled: boolean, volume: number): void {
  if (!enabled || volume <= 0 || !unlocked) return;
  const ctx = ensureContext();
  if (!ctx) return;
  const [start, end, duration] = uiSoundTable[kind];
  const t = ctx.currentTime;
  const oscillator = ctx.createOscillator();
  oscillator.type = 'triangle';
  oscillator.frequency.setValueAtTime(start, t);
  oscillator.frequency.exponentialRampToValueAtTime(Math.max(end, 1), t + duration);
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(Math.max(volume * 0.045, 0.0002), t + 0.008);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + duration);
  oscillator.connect(gain);
  gain.connect(ctx.destination);
  blipsPlaying += 1;
  let over = false;
  const ended = () => {
    // A blip of a context closed meanwhile belongs to no count any more.
    if (over || context !== ctx) return;
    over = true;
    blipsPlaying -= 1;
    settle();
  };
  oscillator.onended = ended;
  // Should the end never be reported (a context interrupted by the system), the blip still stops
  // counting: the context must not be kept running for it.
  setTimeout(ended, (duration + BLIP_END_GRACE_S) * 1000);
  // Scheduled on the context's clock, which stands still while it is suspended: the blip starts
  // as soon as the resume below is carried out.
  oscillator.start(t);
  oscillator.stop(t + duration + 0.02);
  settle();
}
