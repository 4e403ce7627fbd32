/** Loads the library and reports the outcome: the host classes are looked up at load. */
public class LoadOnly {
    public static void main(String[] args) {
        try {
            System.load(args[0]);
            System.out.println("LOADED");
        } catch (Throwable t) {
            System.out.println("LOAD FAILED " + t.getClass().getName() + ": " + t.getMessage());
        }
    }
}
