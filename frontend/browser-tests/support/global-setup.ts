import { ensureDist } from './build';

export default function setup(): void {
  ensureDist();
}
