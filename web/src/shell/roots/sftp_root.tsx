import { SftpWindow } from '../../features/sftp/sftp_window';
import { SecondaryWindow } from '../secondary_window';

/** One server's file window; the file browser fills it. */
export default function SftpRoot(props: { serverId: string }) {
  return (
    <SecondaryWindow followLook={false} suppressMenus={false} key={props.serverId}>
      <SftpWindow serverId={props.serverId} />
    </SecondaryWindow>
  );
}
