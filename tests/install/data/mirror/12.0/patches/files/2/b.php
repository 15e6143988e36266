<?php echo "b";
